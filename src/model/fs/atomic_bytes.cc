/*
 * Maps both forms of atomic_bytes onto write_durably. The writer writes every piece and then runs
 * after_write, and the check is before_rename, or success when none is given.
 */
#include "model/fs/files.h"

namespace model {

Status atomic_bytes(const std::filesystem::path& path, std::string_view bytes,
                    const std::function<Status()>& before_rename, const std::function<void()>& after_write) {
  // The span views the parameter itself as one piece. write_all then takes its plain single-buffer
  // path rather than gathering.
  return atomic_bytes(path, std::span(&bytes, 1), before_rename, after_write);
}

Status atomic_bytes(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    const std::function<Status()>& before_rename, const std::function<void()>& after_write) {
  return write_durably(path, {.write = [&](int fd) -> Status {
                                VERROW_TRY(write_all(fd, pieces));
                                if (after_write) after_write();
                                return {};
                              },
                              .check = [&](const std::filesystem::path&) {
                                // An empty before_rename makes the check a default Status, so
                                // nothing blocks the rename.
                                return before_rename ? before_rename() : Status();
                              }});
}

}  // namespace model

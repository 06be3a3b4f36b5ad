#include <fcntl.h>
#include <unistd.h>

#include "model/fs/files.h"
#include "model/core/uuid.h"

namespace model {
namespace {

// flush_directory without its close check: once the flush succeeded the rename is durable,
// and a complaint from closing a descriptor that was only read through changes nothing.
Status flush_parent(const std::filesystem::path& dir) {
  FileDescriptor handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0) return fail_errno();
  return full_flush(handle.get());
}

// Steps after the temporary file exists; any error here leaves it to the caller to remove.
Status fill_and_rename(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
                       const std::filesystem::path& parent, std::span<const std::string_view> pieces,
                       const std::function<Status()>& before_rename, const std::function<void()>& after_write) {
  VERROW_TRY(write_all(fd, pieces));
  if (after_write) after_write();
  VERROW_TRY(full_flush(fd));
  if (before_rename) VERROW_TRY(before_rename());
  VERROW_TRY(rename_file(temporary, target));
  // Without this the rename itself may be lost in a crash, bringing the old file back.
  return flush_parent(parent);
}

}  // namespace

std::string temporary_name() { return std::string(temp_prefix) + new_uuid(); }

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(temp_prefix)) return false;
  std::string_view uuid = name.substr(temp_prefix.size());
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status atomic_bytes(const std::filesystem::path& path, std::string_view bytes,
                    const std::function<Status()>& before_rename, const std::function<void()>& after_write) {
  return atomic_bytes(path, std::span(&bytes, 1), before_rename, after_write);
}

Status atomic_bytes(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    const std::function<Status()>& before_rename, const std::function<void()>& after_write) {
  if (path.relative_path().empty()) return fail("missing parent");
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::filesystem::path temporary = parent / temporary_name();

  // Exclusive creation: an entry that already has this name is not ours to overwrite or remove.
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail_errno();
  Status done = fill_and_rename(file.get(), temporary, path, parent, pieces, before_rename, after_write);
  // After a successful rename the name is gone and this removes nothing.
  if (!done) ::unlink(temporary.c_str());
  return done;
}

}  // namespace model

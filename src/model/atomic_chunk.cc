#include "model/files.h"
#include "model/hash.h"
#include "model/side_thread.h"

namespace model {

Result<bool> atomic_chunk(const std::filesystem::path& path, std::string_view bytes, std::string_view id,
                          const std::function<Status()>& before_rename) {
  // The hash runs on a kept side thread while the bytes are written and flushed, so the
  // check costs no time of its own; only bytes of the right hash are renamed into place.
  thread_local SideThread hasher;
  std::string own;
  hasher.begin([&] { own = hash(bytes); });
  Status written = atomic_bytes(path, bytes, [&]() -> Status {
    hasher.wait();
    if (own != id) return fail("wrong hash");
    return before_rename ? before_rename() : Status();
  });
  hasher.wait();  // once more, for a write that failed before the hook ran
  if (own != id) return false;
  VERROW_TRY(std::move(written));
  return true;
}

}  // namespace model

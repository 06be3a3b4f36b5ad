#include <functional>
#include <utility>

#include "model/files.h"
#include "model/hash.h"
#include "model/side_thread.h"

namespace model {

Result<bool> atomic_chunk(const std::filesystem::path& path, std::string_view bytes, std::string_view id,
                          const std::function<Status()>& before_rename,
                          const std::function<void()>& done_with_bytes) {
  // The hash runs on a kept side thread while the bytes are written and flushed, so the
  // check costs no time of its own; only bytes of the right hash are renamed into place.
  // A caller that wants the bytes back before the flush waits for the hash to end first.
  thread_local SideThread hasher;
  std::string own;
  hasher.begin([&] { own = hash(bytes); });
  std::function<void()> after_write;
  if (done_with_bytes) after_write = [&] {
    hasher.wait();
    done_with_bytes();
  };
  Status written = atomic_bytes(
      path, bytes,
      [&]() -> Status {
        hasher.wait();
        if (own != id) return fail("wrong hash");
        return before_rename ? before_rename() : Status();
      },
      after_write);
  hasher.wait();  // once more, for a write that failed before either hook ran
  if (own != id) return false;
  VERROW_TRY(std::move(written));
  return true;
}

}  // namespace model

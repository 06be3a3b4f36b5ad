#include <functional>
#include <optional>
#include <utility>

#include "model/fs/files.h"
#include "model/core/hash.h"
#include "model/core/side_thread.h"

namespace model {

namespace {

// Bytes below this size are hashed before the write: handing them to another thread costs
// more than hashing them.
constexpr std::size_t beside_from = 256 << 10;

}  // namespace

Result<bool> atomic_chunk(const std::filesystem::path& path, std::string_view bytes, std::string_view id,
                          SideThread& hasher, const std::function<Status()>& before_rename,
                          const std::function<void()>& done_with_bytes) {
  // The hash runs on the side thread while the bytes are written and flushed, so the check
  // costs no time of its own; only bytes of the right hash are renamed into place. A caller
  // that wants the bytes back before the flush waits for the hash to end first.
  std::string own;
  const bool beside = bytes.size() >= beside_from;
  // The hash's own outcome, kept from the one wait for it: a hash that failed is no verdict
  // on the bytes.
  std::optional<Status> hash_done;
  if (beside) {
    hasher.begin([&] { own = hash(bytes); });
  } else {
    own = hash(bytes);
    hash_done.emplace();
  }
  auto hashed = [&]() -> const Status& {
    if (!hash_done) hash_done = hasher.wait();
    return *hash_done;
  };
  std::function<void()> after_write;
  if (done_with_bytes) after_write = [&] {
    (void)hashed();
    done_with_bytes();
  };
  Status written = atomic_bytes(
      path, bytes,
      [&]() -> Status {
        VERROW_TRY(hashed());
        if (own != id) return fail("wrong hash");
        return before_rename ? before_rename() : Status();
      },
      after_write);
  // Once more, for a write that failed before either hook ran.
  VERROW_TRY(hashed());
  if (own != id) return false;
  VERROW_TRY(std::move(written));
  return true;
}

}  // namespace model

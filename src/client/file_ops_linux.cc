/*
 * Copies with copy_file_range in a loop until the limit, the end of the source or an error; file
 * systems that cannot copy leave the rest to the caller's buffer.
 */
#include <unistd.h>

#include <cerrno>

#include "client/file_ops.h"
#include "model/fs/fault_injection.h"

namespace client {

model::Result<SystemCopy> system_copy(int from, int to, std::size_t limit) {
  std::size_t copied = 0;
  while (copied < limit) {
    if (model::fault::injected(model::fault::Step::write)) return model::fail_errno(EIO);
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, limit - copied, 0);
    // Zero bytes means the source has ended, so the copy counts as whole.
    if (n == 0) return SystemCopy{.copied = copied, .whole = true};
    if (n > 0) {
      copied += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // File systems and kernels that cannot copy between these two files.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    return model::fail_errno();
  }
  return SystemCopy{.copied = copied, .whole = copied == limit};
}

}  // namespace client

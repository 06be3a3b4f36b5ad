#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "model/fault_injection.h"
#include "model/files.h"

namespace model {

Status full_flush(int fd) {
  if (fault::injected(fault::Step::flush)) return fail_errno(EIO);
  while (true) {
#ifdef __APPLE__
    // fsync on macOS leaves the data in the drive's cache; only F_FULLFSYNC reaches the medium.
    int result = ::fcntl(fd, F_FULLFSYNC);
#else
    int result = ::fsync(fd);
#endif
    if (result == 0) return {};
    if (errno != EINTR) return fail_errno();
  }
}

}  // namespace model

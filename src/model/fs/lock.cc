#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "model/fs/files.h"

namespace model {

Result<LockHandle> lock(const std::filesystem::path& path) {
  // Never truncated: the lock file's content is not ours.
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail_errno();
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
    return fail("another Verrow process is using this folder", Error::from_errno(errno));
  return LockHandle(std::move(file));
}

}  // namespace model

/*
 * Holds a folder lock as an exclusive flock on an open descriptor: lock() takes it without
 * waiting, and LockHandle keeps it until its descriptor is closed, either when the handle is
 * destroyed or when another handle is move-assigned over it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "model/files.h"

namespace model {

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockHandle::~LockHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<LockHandle> lock(const std::filesystem::path& path) {
  // Never truncated: the lock file's content is not ours.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error cause = Error::from_errno(errno);
    ::close(fd);
    return fail("another Verrow process is using this folder", std::move(cause));
  }
  return LockHandle(fd);
}

}  // namespace model

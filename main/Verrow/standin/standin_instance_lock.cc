// The one-instance lock of the stand-in.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix_error.h"
#include "standin.h"

namespace standin {

namespace {

// The folder, made with mode 0700 when missing, as long as it is a real folder of this
// user's that no one else can write: anyone who could would be able to hold the lock.
platform::Status checkFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec) && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(platform::posixError(folder.string(), errno));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(platform::posixError(folder.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(platform::Error{folder.string() + " is not a folder that only this user can write"});
  return {};
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

platform::Result<std::vector<int>> InstanceLock::runningCopies(int self) {
  if (descriptor_ >= 0) return std::vector<int>{self};
  if (auto checked = checkFolder(path_.parent_path()); !checked) return std::unexpected(checked.error());

  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(platform::posixError(path_.string(), errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(platform::Error{path_.string() + " is not a file of this user's own"});
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    descriptor_ = fd;
    std::string pid = std::to_string(self);
    if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
    return std::vector<int>{self};
  }
  const int err = errno;
  if (err != EWOULDBLOCK) {
    ::close(fd);
    return std::unexpected(platform::posixError(path_.string(), err));
  }
  // Held: another copy runs, even if it has not written its id yet (then 0).
  char buffer[32] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  ::close(fd);
  return std::vector<int>{n > 0 ? std::atoi(buffer) : 0, self};
}

}  // namespace standin

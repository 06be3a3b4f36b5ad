/*
 * Owns a POSIX descriptor: the destructor and move assignment close a held one and ignore the
 * result, while close() reports it. Files opened for reading carry O_CLOEXEC.
 */
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "model/fs/files.h"

namespace model {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // The self check keeps self-assignment from closing the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileDescriptor::close() {
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail_errno();
  return {};
}

Result<FileDescriptor> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return FileDescriptor(fd);
}

}  // namespace model

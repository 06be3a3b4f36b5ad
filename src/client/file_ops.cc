#include "client/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "model/files.h"
#include "model/records.h"

namespace client {

namespace fs = std::filesystem;

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

model::Status FileDescriptor::close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return model::fail_errno();
  return {};
}

model::Result<FileDescriptor> open_for_reading(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return model::fail_errno();
  return FileDescriptor(fd);
}

model::Result<std::size_t> read_block(int fd, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return model::fail_errno();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::span<char> block_buffer() {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(model::chunk_size);
  return {buffer.get(), model::chunk_size};
}

bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

model::Status copy_durably(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // std::filesystem's copy is the platform's own (copyfile on macOS, copy_file_range or
  // sendfile on Linux); copy_options::none refuses an existing destination.
  if (!fs::copy_file(from, to, fs::copy_options::none, error)) return model::fail_errno(error.value());
  FileDescriptor copy = VERROW_TRY(open_for_reading(to));
  VERROW_TRY(model::full_flush(copy.get()));
  return copy.close();
}

model::Status flush_directory(const fs::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return model::fail_errno();
  FileDescriptor handle(fd);
  VERROW_TRY(model::full_flush(handle.get()));
  return handle.close();
}

}  // namespace client

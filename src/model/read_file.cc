/*
 * Reads a whole file into a string in 64 KiB reads, returning the errno-based error from a failed
 * open or read.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "model/files.h"

namespace model {

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int error = errno;
      ::close(fd);
      return fail_errno(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace model

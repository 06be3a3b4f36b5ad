#include "accounts/server_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace accounts {

model::Result<std::string> read_certificate(const std::filesystem::path& root) {
  int fd = ::open(certificate_file(root).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return model::fail_errno();
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return model::fail_errno(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace accounts

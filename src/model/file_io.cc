#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "model/fault_injection.h"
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

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (fault::injected(fault::Step::write)) return fail_errno(EIO);
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (fault::injected(fault::Step::rename)) return fail_errno(EIO);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

}  // namespace model

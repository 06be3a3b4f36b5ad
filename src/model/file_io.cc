/*
 * Reads and writes whole buffers over raw descriptors and renames files, repeating any call a
 * signal interrupts. Each write call and each rename first asks the fault seam whether it is to
 * fail with EIO.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "model/fault_injection.h"
#include "model/files.h"

namespace model {

Result<std::size_t> read_up_to(int fd, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  FileDescriptor file = VERROW_TRY(open_for_reading(path));
  std::string content;
  char buffer[65536];
  while (true) {
    std::size_t n = VERROW_TRY(read_up_to(file.get(), buffer));
    content.append(buffer, n);
    // A short count means the file ended. So a file whose size is an exact multiple of the buffer
    // takes one more read, which returns 0.
    if (n < sizeof buffer) return content;
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (fault::injected(fault::Step::write)) return fail_errno(EIO);
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // A call that accepts no bytes would leave the loop spinning on the same view, so it ends as
    // an error.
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

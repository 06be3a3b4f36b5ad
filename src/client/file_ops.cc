#include "client/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "model/files.h"
#include "model/records.h"

namespace client {

namespace fs = std::filesystem;

std::span<char> block_buffer(std::size_t index) {
  thread_local std::vector<std::unique_ptr<char[]>> buffers;
  if (buffers.size() <= index) buffers.resize(index + 1);
  if (!buffers[index]) buffers[index] = std::make_unique_for_overwrite<char[]>(model::chunk_size);
  return {buffers[index].get(), model::chunk_size};
}

model::SideThread& finishing_thread() {
  thread_local model::SideThread thread;
  return thread;
}

namespace {

// The portable form of `append_file`: through the block buffer.
model::Result<std::size_t> append_by_reading(int from, int to, std::size_t limit, std::size_t copied) {
  std::span<char> buffer = block_buffer();
  while (copied < limit) {
    std::size_t n = VERROW_TRY(model::read_up_to(from, buffer.first(std::min(buffer.size(), limit - copied))));
    if (n == 0) break;
    VERROW_TRY(model::write_all(to, std::string_view(buffer.data(), n)));
    copied += n;
  }
  return copied;
}

}  // namespace

model::Result<std::size_t> append_file(int from, int to, std::size_t limit) {
  std::size_t copied = 0;
#ifndef __APPLE__
  while (copied < limit) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, limit - copied, 0);
    if (n == 0) return copied;
    if (n > 0) {
      copied += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // File systems and kernels that cannot copy between these two files.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    return model::fail_errno();
  }
#endif
  return append_by_reading(from, to, limit, copied);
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
  model::FileDescriptor copy = VERROW_TRY(model::open_for_reading(to));
  VERROW_TRY(model::full_flush(copy.get()));
  return copy.close();
}

}  // namespace client

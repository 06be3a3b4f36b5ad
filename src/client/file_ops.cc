#include "client/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "model/fault_injection.h"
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
    if (model::fault::injected(model::fault::Step::write)) return model::fail_errno(EIO);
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
  model::FileDescriptor source = VERROW_TRY(model::open_for_reading(from));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return model::fail_errno();
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return model::fail_errno();
  model::FileDescriptor copy(fd);
  // Each step reports its own errno: a copy that runs out of space says so, where a copy
  // through a stream would say only that it failed.
  auto fill = [&]() -> model::Status {
    if (::fchmod(copy.get(), info.st_mode & 0777) != 0) return model::fail_errno();
    // Bytes the file gains during the copy are left out; the caller's look at the copy
    // tells whether it holds what was meant.
    VERROW_TRY(append_file(source.get(), copy.get(), static_cast<std::size_t>(info.st_size)));
    VERROW_TRY(model::full_flush(copy.get()));
    return copy.close();
  };
  model::Status done = fill();
  if (!done) ::unlink(to.c_str());
  return done;
}

model::Status copy_atomically(const fs::path& from, const fs::path& to, const CopyCheck& check) {
  fs::path parent = to.parent_path();
  fs::path temporary = parent / model::temporary_name();
  VERROW_TRY(copy_durably(from, temporary));
  auto settle = [&]() -> model::Status {
    if (check) VERROW_TRY(check(temporary));
    return model::rename_file(temporary, to);
  };
  if (model::Status settled = settle(); !settled) {
    ::unlink(temporary.c_str());
    return settled;
  }
  // Without this the rename may be lost in a crash while what follows it is not.
  return model::flush_directory(parent);
}

}  // namespace client

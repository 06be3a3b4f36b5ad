#include "client/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "model/fs/files.h"
#include "model/records.h"

namespace client {

namespace fs = std::filesystem;

model::Result<std::size_t> append_file(int from, int to, std::size_t limit,
                                       const std::function<std::span<char>()>& buffer) {
  auto [copied, whole] = VERROW_TRY(system_copy(from, to, limit));
  if (whole) return copied;
  std::span<char> room;
  while (copied < limit) {
    if (room.empty()) room = buffer();
    std::size_t n = VERROW_TRY(model::read_up_to(from, room.first(std::min(room.size(), limit - copied))));
    if (n == 0) break;
    VERROW_TRY(model::write_all(to, std::string_view(room.data(), n)));
    copied += n;
  }
  return copied;
}

namespace {

// Fills `copy` with the bytes of the file `from` and gives it `from`'s permission bits.
// Each step reports its own errno: a copy that runs out of space says so, where a copy
// through a stream would say only that it failed.
model::Status copy_into(const fs::path& from, int copy) {
  model::FileDescriptor source = VERROW_TRY(model::open_for_reading(from));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return model::fail_errno();
  if (::fchmod(copy, info.st_mode & 0777) != 0) return model::fail_errno();
  // A buffer only where the system does not copy the bytes itself.
  std::unique_ptr<char[]> owned;
  auto buffer = [&] {
    if (!owned) owned = std::make_unique_for_overwrite<char[]>(model::chunk_size);
    return std::span<char>(owned.get(), model::chunk_size);
  };
  // Bytes the file gains during the copy are left out; the caller's look at the copy
  // tells whether it holds what was meant.
  VERROW_TRY(append_file(source.get(), copy, static_cast<std::size_t>(info.st_size), buffer));
  return {};
}

}  // namespace

model::Status copy_durably(const fs::path& from, const fs::path& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return model::fail_errno();
  model::FileDescriptor copy(fd);
  auto fill = [&]() -> model::Status {
    VERROW_TRY(copy_into(from, copy.get()));
    VERROW_TRY(model::full_flush(copy.get()));
    return copy.close();
  };
  model::Status done = fill();
  if (!done) ::unlink(to.c_str());
  return done;
}

model::Status copy_atomically(const fs::path& from, const fs::path& to, const CopyCheck& check) {
  return model::write_durably(to, {.write = [&](int fd) { return copy_into(from, fd); }, .check = check});
}

}  // namespace client

#include "client/file_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "model/files.h"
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

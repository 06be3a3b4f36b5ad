#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "model/files.h"

namespace model {
namespace {

// Replace with model::new_uuid() once model/uuid.h is available.
std::string stand_in_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  // A name that cannot be made unpredictable could collide with a planted entry; stop instead.
  if (::getentropy(bytes.data(), bytes.size()) != 0) std::abort();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

Status flush_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  Status flushed = full_flush(fd);
  ::close(fd);
  return flushed;
}

// Steps after the temporary file exists; any error here leaves it to the caller to remove.
Status fill_and_rename(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
                       const std::filesystem::path& parent, std::string_view bytes) {
  VERROW_TRY(write_all(fd, bytes));
  VERROW_TRY(full_flush(fd));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail_errno();
  // Without this the rename itself may be lost in a crash, bringing the old file back.
  return flush_directory(parent);
}

}  // namespace

std::string temporary_name() { return std::string(temporary_prefix) + stand_in_uuid(); }

Status atomic_bytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.relative_path().empty()) return fail("missing parent");
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::filesystem::path temporary = parent / temporary_name();

  // Exclusive creation: an entry that already has this name is not ours to overwrite or remove.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno();
  Status done = fill_and_rename(fd, temporary, path, parent, bytes);
  ::close(fd);
  // After a successful rename the name is gone and this removes nothing.
  if (!done) ::unlink(temporary.c_str());
  return done;
}

}  // namespace model

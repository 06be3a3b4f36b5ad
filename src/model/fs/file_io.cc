/*
 * Reads and writes over raw descriptors. fill drives sequential and positioned reads alike,
 * read_file grows a string to the file's end, and both write_all forms loop until every byte is
 * accepted. Each write call and rename asks the fault seam first, and each positioned read lets a
 * ReadWatch act first. Interrupted calls are repeated; other failures return the system's error.
 */
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <span>
#include <vector>

#include "model/fs/fault_injection.h"
#include "model/fs/files.h"

namespace model {

namespace {

// Fills `buffer` through `read_some(at, size, filled)`, one read call of up to `size` bytes
// into `at` after `filled` bytes, repeating interrupted and short reads until the buffer is
// full or the file ends.
template <class ReadSome>
Result<std::size_t> fill(std::span<char> buffer, ReadSome read_some) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // `filled` is passed on so that a positioned reader can advance its offset past the bytes
    // already read.
    ssize_t n = read_some(buffer.data() + filled, buffer.size() - filled, filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

}  // namespace

Result<std::size_t> read_up_to(int fd, std::span<char> buffer) {
  return fill(buffer, [fd](char* at, std::size_t size, std::size_t) { return ::read(fd, at, size); });
}

Result<std::size_t> read_up_to_at(int fd, std::uint64_t offset, std::span<char> buffer) {
  // The watch runs once per call, at the starting offset, not before each pread inside fill.
  fault::reading_at(offset);
  return fill(buffer, [fd, offset](char* at, std::size_t size, std::size_t filled) {
    // pread leaves the file's offset alone, so each repeat must read at offset plus what is
    // already in the buffer.
    return ::pread(fd, at, size, static_cast<off_t>(offset + filled));
  });
}

Result<std::string> read_file(const std::filesystem::path& path) { return read_file(path, std::string()); }

Result<std::string> read_file(const std::filesystem::path& path, std::string buffer) {
  FileDescriptor file = VERROW_TRY(open_for_reading(path));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail_errno();
  // One read into room for the file as it stands and a byte more, which shows a file that
  // grew meanwhile; such a file gets room for as much again, until its end.
  std::string content = std::move(buffer);
  content.clear();
  // The size is clamped at 0, plus one byte. For example, a 10-byte file gets room 11; a read of
  // 10 is short, and the content is returned.
  std::size_t room = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1;
  std::size_t filled = 0;
  for (;;) {
    // The read's outcome is carried out of the lambda, which must return a length. On failure that
    // length keeps only the bytes filled before, and the error is returned just after.
    Result<std::size_t> read = std::size_t{0};
    content.resize_and_overwrite(filled + room, [&](char* data, std::size_t) {
      read = read_up_to(file.get(), std::span<char>(data + filled, room));
      return filled + (read ? *read : 0);
    });
    std::size_t n = VERROW_TRY(std::move(read));
    filled += n;
    if (n < room) return content;
    // A file that filled its room grew meanwhile. The next round gets room for as many bytes as
    // are held: 11 read gives room 11, then 22 more.
    room = filled;
  }
}

Result<std::uint64_t> readable_file_size(const std::filesystem::path& path) {
  FileDescriptor file = VERROW_TRY(open_for_reading(path));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail_errno();
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return static_cast<std::uint64_t>(info.st_size);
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

Status write_all(int fd, std::span<const std::string_view> pieces) {
  // A single piece goes straight to the plain write, with no iovec vector built.
  if (pieces.size() == 1) return write_all(fd, pieces.front());
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) left.push_back({.iov_base = const_cast<char*>(piece.data()), .iov_len = piece.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    if (fault::injected(fault::Step::write)) return fail_errno(EIO);
    // At most IOV_MAX iovecs go into one call; the rest follow in later rounds.
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, left.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) return fail("failed to write whole buffer");
    // Past the pieces written whole, into the one written in part.
    auto written = static_cast<std::size_t>(n);
    while (first < left.size() && written >= left[first].iov_len) written -= left[first++].iov_len;
    if (written > 0) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + written;
      left[first].iov_len -= written;
    }
  }
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (fault::injected(fault::Step::rename)) return fail_errno(EIO);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

}  // namespace model

#pragma once
// The file-system primitives every stored state rests on: open files, reads and writes,
// atomic and durable file replacement, private directories and exclusive folder locks.
// None of them keeps state or prints; failures come back as errors, system errors unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/core/error.h"

namespace model {

class SideThread;

// An open file descriptor, closed when it goes (what that close says is not looked at).
// Moving passes the descriptor on; assigning closes the one held before.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // The descriptor, or -1 when none is held.
  int get() const { return fd_; }
  // Closes now, reporting what close says; the handle holds none afterwards.
  Status close();

 private:
  int fd_;
};

// Opens `path` for reading. Errors: the system's error.
Result<FileDescriptor> open_for_reading(const std::filesystem::path& path);

// Fills `buffer` by repeated reads, repeating interrupted ones, until it is full or the file
// ends; returns how many bytes it holds. Fewer than `buffer.size()` means the file ended
// (0 when it already had). Errors: the system's error.
Result<std::size_t> read_up_to(int fd, std::span<char> buffer);

// read_up_to from the offset `offset` on, leaving the file's own offset alone.
Result<std::size_t> read_up_to_at(int fd, std::uint64_t offset, std::span<char> buffer);

// The prefix of temporary files; relative paths refuse it (exactly as written) as a
// component's start, and scans skip every name that begins with it.
inline constexpr std::string_view temp_prefix = ".verrow-";

// A fresh temporary file name: model::temp_prefix (".verrow-", which relative paths may not
// begin with, so it never meets a user's file) + a version-4 UUID, hyphenated, lowercase.
// Aborts, like model::new_uuid, when the secure random generator fails.
std::string temporary_name();
// Whether `name` has exactly the form temporary_name gives: the prefix and a hyphenated
// lowercase version-4 UUID (8-4-4-4-12 hex digits, version digit 4, variant digit 8, 9, a
// or b), nothing more. Only such names are the engine's own to remove; any other name that
// merely begins with the prefix is somebody else's.
bool is_temporary_name(std::string_view name);

// Flushes `fd` to stable storage, the drive's own cache included where the platform can
// (F_FULLFSYNC on macOS, fsync elsewhere). Repeated when interrupted by a signal.
Status full_flush(int fd);

// Flushes the directory `directory` itself (the names in it) to stable storage with
// full_flush. Errors: the system's error of the open, the flush or the close.
Status flush_directory(const std::filesystem::path& directory);

// How write_durably fills and checks the new file.
struct DurableWrite {
  // Writes the whole new content into the open temporary file `fd`.
  std::function<Status(int fd)> write;
  // Looks at the written temporary file before it takes the target's name; its failure is
  // the outcome, with the temporary file removed and the target untouched.
  std::function<Status(const std::filesystem::path& temporary)> check;
  // The temporary file's mode, before the file-creation mask.
  unsigned mode = 0600;
  // When given, the file is flushed on this thread while `check` runs (a check that only
  // reads); both must pass, a failed flush reported first.
  SideThread* flusher = nullptr;
  // Once flushed and checked, the file's pages are let go (let_go_of_cached_pages): for a
  // file that nobody reads again soon, so that the next writes reuse them.
  bool let_go_once_flushed = false;
};

// The one way a file is written durably: `how.write` fills a fresh temporary file
// (temporary_name, created exclusively) beside `path`, which is fully flushed, checked,
// closed and renamed over `path`; then the parent directory is flushed, so that the rename
// survives a crash too. A reader, even after a crash, finds the complete old or the
// complete new content. Every write, flush and rename goes through the fault seam.
// Errors: "missing parent" for a path without a parent (the root), touching nothing; the
// system's error of creating the temporary file, touching nothing else; any later step's
// error (the writer's, the check's), with the temporary file removed. An error from the
// final directory flush means the new content is in place but its rename may not be durable.
// The parent directory must exist; a bare file name is written into the current directory.
Status write_durably(const std::filesystem::path& path, const DurableWrite& how);

// write_durably of `bytes`; the target ends with mode 0600. `before_rename`, when given, is
// the check. `after_write`, when given, runs once every byte is written, before the flush:
// from then on `bytes` is no longer read.
Status atomic_bytes(const std::filesystem::path& path, std::string_view bytes,
                    const std::function<Status()>& before_rename = {}, const std::function<void()>& after_write = {});
// The same for the bytes of `pieces`, one after another, written without joining them.
Status atomic_bytes(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    const std::function<Status()>& before_rename = {}, const std::function<void()>& after_write = {});

// atomic_bytes for a chunk, whose bytes must hash to `id`: false, with the target untouched,
// when they do not, whatever the write did; a failure of the hash itself, or else the
// write's error, otherwise. `before_rename`
// runs only for bytes of the right hash. `done_with_bytes`, when given, runs once the bytes
// are written and hashed, before the flush, so that their buffer can serve again while the
// disk catches up; it does not run when the write fails before that. Large bytes are hashed
// on `hasher` while they are written; the call has waited for it when it returns.
Result<bool> atomic_chunk(const std::filesystem::path& path, std::string_view bytes, std::string_view id,
                          SideThread& hasher, const std::function<Status()>& before_rename = {},
                          const std::function<void()>& done_with_bytes = {});

// Makes `path` a directory that only its owner may enter: creates it and any missing parents
// (parents with the default mode), then sets the directory itself to exactly 0700.
// Errors: "not a real directory: {path}" for an existing entry that is not a directory,
// a symbolic link to one included; the system's error otherwise.
Status private_dir(const std::filesystem::path& path);

// An exclusive lock on a whole file, held for as long as this handle (its open file) lives.
// Moving passes the lock on; destruction releases it.
class LockHandle {
 private:
  friend Result<LockHandle> lock(const std::filesystem::path& path);
  explicit LockHandle(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

// Takes the exclusive, non-blocking lock on the file at `path`, creating the file with mode
// 0600 if it is missing; an existing file keeps its mode and content. The lock belongs to the
// open file: a second lock on the same file fails even within one process.
// Errors: the system's error when the file cannot be opened; "another Verrow process is using
// this folder", caused by the system's error, when the lock is taken elsewhere.
Result<LockHandle> lock(const std::filesystem::path& path);

// Writes all of `bytes` to `fd` in as many calls as it takes, repeating interrupted calls.
// Errors: the system's error; "failed to write whole buffer" when a call accepts nothing.
Status write_all(int fd, std::string_view bytes);
// The same for the bytes of `pieces`, one after another, gathered by each call.
Status write_all(int fd, std::span<const std::string_view> pieces);

// Renames `from` to `to`, replacing an existing file `to` atomically; both must lie on one
// file system. Errors: the system's error.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of the file at `path`. No lock is taken.
// Errors: the system's error (missing, unreadable, a directory, a failed read).
Result<std::string> read_file(const std::filesystem::path& path);
// The same, read into `buffer` (emptied first), so that its room is used again.
Result<std::string> read_file(const std::filesystem::path& path, std::string buffer);

// The size of the regular file at `path`, found by opening it for reading (following
// symbolic links) and looking, without reading a byte. Errors: the system's error of the
// open or the look; "not a regular file" for a directory or any other kind of entry.
Result<std::uint64_t> readable_file_size(const std::filesystem::path& path);

// Whether anything is at `path`, following symbolic links: a file, a directory or any other
// entry whose metadata can be read. A dangling link, and a look that fails, count as
// nothing there.
bool exists_followed(const std::filesystem::path& path);

// The names in the directory `directory` ("." and ".." left out), in the order the system
// lists them, following a symbolic link to it. The listing is read whole and closed before
// it returns, so a walk down a deep tree holds one descriptor at a time.
// Errors: the system's error of the open or of any read of the listing.
Result<std::vector<std::string>> list_directory(const std::filesystem::path& directory);

// list_directory of the directory open at `fd`, read from its start; `fd` stays open and
// the caller's, and may be listed again.
Result<std::vector<std::string>> list_directory(int fd);

}  // namespace model

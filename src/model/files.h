#pragma once
// The file-system primitives every stored state rests on: atomic and durable file
// replacement, private directories and exclusive folder locks. None of them keeps state
// or prints; failures come back as errors, system errors unchanged.

#include <filesystem>
#include <string>
#include <string_view>

#include "model/error.h"

namespace model {

// A fresh temporary file name: model::temp_prefix (".verrow-", which relative paths may not
// begin with, so it never meets a user's file) + a version-4 UUID, hyphenated, lowercase.
// Aborts, like model::new_uuid, when the secure random generator fails.
std::string temporary_name();

// Flushes `fd` to stable storage, the drive's own cache included where the platform can
// (F_FULLFSYNC on macOS, fsync elsewhere). Repeated when interrupted by a signal.
Status full_flush(int fd);

// Replaces the file at `path` with `bytes` so that a reader, even after a crash, finds the
// complete old or the complete new content. The bytes go to a temporary file (mode 0600)
// beside the target, which is flushed and renamed over it; the parent directory is flushed
// afterwards. The target ends with mode 0600.
// Errors: "missing parent" for a path without a parent (the root), touching nothing; the
// system's error of any step otherwise, with the temporary file removed. An error from the
// final directory flush means the new content is in place but its rename may not be durable.
// The parent directory must exist; a bare file name is written into the current directory.
Status atomic_bytes(const std::filesystem::path& path, std::string_view bytes);

// Makes `path` a directory that only its owner may enter: creates it and any missing parents
// (parents with the default mode), then sets the directory itself to exactly 0700.
// Errors: "not a real directory: {path}" for an existing entry that is not a directory,
// a symbolic link to one included; the system's error otherwise.
Status private_dir(const std::filesystem::path& path);

// An exclusive lock on a whole file, held for as long as this handle (its open file) lives.
// Moving passes the lock on; destruction releases it.
class LockHandle {
 public:
  LockHandle(LockHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockHandle& operator=(LockHandle&& other) noexcept;
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle();

 private:
  friend Result<LockHandle> lock(const std::filesystem::path& path);
  explicit LockHandle(int fd) : fd_(fd) {}
  int fd_;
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

// Renames `from` to `to`, replacing an existing file `to` atomically; both must lie on one
// file system. Errors: the system's error.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of the file at `path`. No lock is taken.
// Errors: the system's error (missing, unreadable, a directory, a failed read).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace model

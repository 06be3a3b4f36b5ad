// File manager, file handles, pipes and the bundle over POSIX calls.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "exists_posix.h"
#include "platform.h"
#include "posix_error.h"

namespace platform {

// Any failure of stat, a dangling link included, counts as nothing there.
bool existsFollowed(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::fileExists(const std::filesystem::path& path) const { return existsFollowed(path); }

Result<FileAttributes> FileManager::attributesOfItem(const std::filesystem::path& path) const {
  struct stat st;
  // lstat does not follow a symbolic link, so a link's own size is given rather than its target's.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(posixError(path.string(), errno));
  return FileAttributes{static_cast<std::uint64_t>(st.st_size)};
}

Status FileManager::createDirectory(const std::filesystem::path& path, unsigned permissions) const {
  // Walk down from the top so that every folder made here gets the permissions,
  // whatever the creation mask says; existing folders are left as they are.
  std::filesystem::path current;
  // The normalized path is built up part by part, e.g. "/a/b" gives "/", then "/a", then "/a/b";
  // an existing non-folder on the way fails with ENOTDIR.
  for (const auto& part : path.lexically_normal()) {
    current /= part;
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(posixError(current.string(), ENOTDIR));
      continue;
    }
    if (::mkdir(current.c_str(), permissions) != 0) {
      int err = errno;
      // EEXIST means something appeared between the stat and the mkdir; it is accepted only when
      // it is a folder.
      if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(posixError("Could not create folder " + current.string(), err));
    }
    // mkdir's mode is narrowed by the creation mask (0775 under 022 gives 0755), so the
    // permissions are set again.
    if (::chmod(current.c_str(), permissions) != 0)
      return std::unexpected(posixError(current.string(), errno));
  }
  return {};
}

bool FileManager::createFile(const std::filesystem::path& path, unsigned permissions, std::string_view contents) const {
  // O_EXCL fails when anything already exists and O_NOFOLLOW refuses a link as the last part, so
  // an existing file is never overwritten; a failed open leaves a negative descriptor that the
  // destructor skips.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
  if (file.fileDescriptor() < 0) return false;
  bool ok = ::fchmod(file.fileDescriptor(), permissions) == 0 && file.write(contents);
  // The close result counts too, so an error reported only at close also gives false.
  return file.close() && ok;
}

Status FileManager::removeItem(const std::filesystem::path& path) const {
  std::error_code ec;
  // The error_code form reports failure through ec instead of throwing.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(posixError("Could not remove " + path.string(), ec.value()));
  return {};
}

std::optional<std::string> FileManager::contents(const std::filesystem::path& path) const {
  // Non-blocking open and a regular-file check, so a FIFO in its place cannot hang the caller.
  auto handle = std::make_shared<FileHandle>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (handle->fileDescriptor() < 0) return std::nullopt;
  struct stat st;
  // fstat checks the descriptor just opened, so the file tested is the one read.
  if (::fstat(handle->fileDescriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto data = handle->readToEnd();
  if (!data) return std::nullopt;
  return std::move(*data);
}

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::shared_ptr<FileHandle>> FileHandle::forWritingTo(const std::filesystem::path& path) {
  // Without O_CREAT a missing file is an error, and without O_TRUNC the content is kept.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError("Could not open " + path.string(), errno));
  return std::make_shared<FileHandle>(fd);
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  off_t end = ::lseek(descriptor_, 0, SEEK_END);
  if (end < 0) return std::unexpected(posixError("Could not seek", errno));
  return static_cast<std::uint64_t>(end);
}

Result<bool> FileHandle::lock(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The lock is tried without blocking and retried every 20 ms until the deadline; with 0
    // seconds there is exactly one try, with 5 about 250.
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return true;
    // An interrupted call is tried again at once, without sleeping or checking the deadline.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(posixError("Could not lock", errno));
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Status FileHandle::write(std::string_view data) {
  // SIGPIPE is held back on this thread while writing, so a reader that has gone
  // shows as EPIPE; a signal raised here is taken back before the mask is restored.
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  // Pending is read after blocking, so a SIGPIPE already pending before this write is left alone
  // below.
  sigpending(&pending);
  bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  int err = 0;
  while (!data.empty()) {
    ssize_t n = ::write(descriptor_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // Short writes are carried on from where they stopped until all data is out.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == EPIPE && !alreadyPending) {
    timespec zero{};
    // The zero timeout takes back the SIGPIPE this write raised without waiting.
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (err != 0) return std::unexpected(posixError("Could not write", err));
  return {};
}

Result<std::string> FileHandle::readToEnd() {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(descriptor_, buffer, sizeof buffer);
    // A zero read is the end: for a pipe, once every writing end is closed.
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("Could not read", errno));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

Status FileHandle::close() {
  if (descriptor_ < 0) return {};
  int fd = descriptor_;
  // The descriptor is cleared before closing, so the destructor never closes it a second time,
  // even when close fails.
  descriptor_ = -1;
  if (::close(fd) != 0) return std::unexpected(posixError("Could not close", errno));
  return {};
}

Result<Pipe> Pipe::make() {
  int fds[2];
  // Both ends are close-on-exec; a child gets one only as a standard stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(posixError("Could not create a pipe", errno));
  return Pipe{std::make_shared<FileHandle>(fds[0]), std::make_shared<FileHandle>(fds[1])};
}

std::optional<std::filesystem::path> Bundle::url(const std::string& forResource,
                                                 const std::string& withExtension) const {
  // E.g. "x" with "json" gives <bundle>/Contents/Resources/x.json.
  auto path = bundleURL_ / "Contents" / "Resources" / (forResource + "." + withExtension);
  if (!existsFollowed(path)) return std::nullopt;
  return path;
}

}  // namespace platform

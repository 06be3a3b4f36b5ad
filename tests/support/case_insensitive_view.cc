/*
 * Mounts the case-insensitive view by starting its daemon in the foreground as a child process,
 * then polls statfs until the mount point reports a FUSE file system. Each failed step leaves its
 * reason in unavailable_. The destructor unmounts only while a daemon is held, then waits for it.
 */
#include "case_insensitive_view.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "process.h"

namespace testing_support {

namespace {

// FUSE's file system magic number, as statfs reports it.
constexpr long fuse_magic = 0x65735546;

// True only when statfs succeeds and reports the FUSE type; an unmounted view directory reports
// its parent's file system, so this is false.
bool mounted(const std::filesystem::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == fuse_magic;
}

}  // namespace

CaseInsensitiveView::CaseInsensitiveView(const std::filesystem::path& dir) : view_(dir / "view") {
#ifndef VERROW_CIVIEW
  unavailable_ = "the case-insensitive view was not built (FUSE 3 development files or ciview.c missing)";
  return;
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    unavailable_ = "/dev/fuse is missing or not usable here";
    return;
  }
  std::filesystem::create_directories(dir / "backing");
  std::filesystem::create_directories(view_);
  // In the foreground, so that the daemon is this test's child and ends with it.
  daemon_ = std::make_unique<Child>(VERROW_CIVIEW,
                                    std::vector<std::string>{(dir / "backing").string(), view_.string(), "-f"});
  // Up to 100 rounds, each waiting up to 50 ms on the daemon, about 5 s in all; a daemon that
  // exits meanwhile could not mount, and its error output becomes the reason.
  for (int i = 0; i < 100 && !mounted(view_); ++i) {
    if (auto ended = daemon_->wait(std::chrono::milliseconds(50))) {
      unavailable_ = "the case-insensitive view could not be mounted: " + ended->err;
      daemon_.reset();
      return;
    }
  }
  // Clearing daemon_ here also makes the destructor skip the unmount.
  if (!mounted(view_)) {
    unavailable_ = "the case-insensitive view did not come up within 5 s";
    daemon_.reset();
  }
#endif
}

CaseInsensitiveView::~CaseInsensitiveView() {
  if (!daemon_) return;
  // -z detaches the mount lazily even while it is busy; the daemon is then given up to 5 s to end.
  run("fusermount3", {"-u", "-z", view_.string()});
  daemon_->wait(std::chrono::seconds(5));
}

}  // namespace testing_support

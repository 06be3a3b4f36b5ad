#pragma once
// The file calls whose form differs between the platforms, one file each
// (platform_files_darwin.cc, platform_files_linux.cc), chosen by the build.

namespace model {

// One call that flushes `fd` to stable storage as far as the platform can: on macOS
// F_FULLFSYNC, since fsync there leaves the data in the drive's cache; fsync elsewhere.
// Returns what the call returns, with errno set on failure.
int flush_to_medium(int fd);

// Tells the system that the cached pages of `fd` will not be read again, where it takes
// such advice; does nothing elsewhere. Nothing is reported.
void let_go_of_cached_pages(int fd);

}  // namespace model

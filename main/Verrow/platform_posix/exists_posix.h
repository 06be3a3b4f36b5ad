#pragma once
// The one test of whether something is at a path, for the platform layer and the stand-in.

#include <filesystem>

namespace platform {

// Whether anything is at `path`, symbolic links followed: a file, a folder or any other
// entry whose metadata can be read. A dangling link, and a look that fails, count as
// nothing there.
bool existsFollowed(const std::filesystem::path& path);

}  // namespace platform

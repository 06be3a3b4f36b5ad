#pragma once
// A directory left behind when the files in it went elsewhere must not block a file of the
// same name from the server forever.

#include <filesystem>
#include <string_view>

#include "model/core/error.h"

namespace client {

// Makes room for a file at `rel` in the sync folder `folder`. A directory there that holds
// nothing but directories and ".DS_Store" files, at any depth, is removed (looked at once
// more just before, entry by entry) and its parent directory flushed. A directory holding
// anything else is left whole: "target is not regular file". Nothing at `rel`, or a file,
// is left as it is. Symbolic links are never followed; the checked join's errors and the
// system's errors are returned unchanged.
model::Status clear_emptied_directory(const std::filesystem::path& folder, std::string_view rel);

}  // namespace client

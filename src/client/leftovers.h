#pragma once
// What a stopped or crashed session of a folder leaves behind: temporary files
// (".verrow-<uuid>") beside conflict copies, state files and chunk cache files, assembly
// files of downloads, and recovery folders still being built. Scans skip all of them, so
// they do no harm but hold space, sometimes the space a retry after a full disk needs.

#include <filesystem>

namespace client {

// Removes those leftovers from the sync folder `folder` and its state directory: every
// regular file whose name has exactly the temporary form (model::is_temporary_name;
// symbolic links and directories of that name in the sync folder are not ours and stay),
// and every such folder in "recovered". Any other name, ".verrow-mine.txt" included, stays.
// Only the holder of the folder lock may call it: every process that makes such names
// there holds the lock while it does, so none of them is still being written. What cannot
// be looked at or removed stays where it is.
void remove_leftovers(const std::filesystem::path& folder);

}  // namespace client

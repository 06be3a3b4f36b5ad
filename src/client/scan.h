#pragma once
// The local scan: every regular file of the sync folder with its content, or an error.
// A scan refuses what it cannot represent faithfully (symbolic links, special files,
// names that are not UTF-8 or not portable, names a Mac would take for one, files that
// change while they are read) and never yields a partial picture, so a file that could
// not be read is never taken for a deleted one. Nothing here writes to the folder; the looks
// at single files are in looks.h.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/records.h"

namespace client {

// Relative path ("/"-separated UTF-8) to content, in byte order of the paths.
using LocalScan = std::map<std::string, model::Content>;

// Scans the sync folder `folder` (absolute), which must be a real directory. Skips the
// state directory at the top, ".DS_Store" everywhere and every name that begins with
// ".verrow-"; fails on the first problem in the order the system lists the folder, depth
// first, then on any case, Unicode or file/directory collision among the paths found. An
// error about one entry names its relative path after its own message ("Permission
// denied: Reports/q3.pdf"). Its reads draw their buffers from `buffers`, or from pools
// of their own.
model::Result<LocalScan> scan(const std::filesystem::path& folder,
                              const std::shared_ptr<model::BufferPool>& buffers = nullptr);

}  // namespace client

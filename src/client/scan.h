#pragma once
// The local scan: every regular file of the sync folder with its content, or an error.
// A scan refuses what it cannot represent faithfully (symbolic links, special files,
// names that are not UTF-8 or not portable, names a Mac would take for one, files that
// change while they are read) and never yields a partial picture, so a file that could
// not be read is never taken for a deleted one. Nothing here writes to the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/error.h"
#include "model/records.h"

namespace client {

// Relative path ("/"-separated UTF-8) to content, in byte order of the paths.
using LocalScan = std::map<std::string, model::Content>;

// Scans the sync folder `folder` (absolute), which must be a real directory. Skips the
// state directory at the top, ".DS_Store" everywhere and every name that begins with
// ".verrow-"; fails on the first problem in the order the system lists the folder, depth
// first, then on any case, Unicode or file/directory collision among the paths found. An
// error about one entry names its relative path after its own message ("Permission
// denied: Reports/q3.pdf").
model::Result<LocalScan> scan(const std::filesystem::path& folder);

// Called after each block that `describe` has hashed, with the bytes hashed so far; lets a
// test change the file while it is being read.
using BlockHook = std::function<void(std::uint64_t bytes_read)>;

// The content of the regular file `path` (not followed if it is a symbolic link), read in
// one pass of 4 MiB blocks that feed both the whole-file hash and the chunk hashes; each
// block is read while the one before it is hashed. Fails with "file changed while
// scanning; retrying later" when its size or modification time moved during the read, or
// the bytes read differ from its size. Uses the calling thread's block buffers 0 and 1.
model::Result<model::Content> describe(const std::filesystem::path& path, const BlockHook& after_block = {});

// The content of the relative path `rel` in the sync folder `folder`, absent when nothing
// can be found there; the errors of model::checked_join (a symbolic link on the way, a
// directory in place of the file, a replaced folder) and of `describe` are returned.
model::Result<std::optional<model::Content>> describe_local(const std::filesystem::path& folder, std::string_view rel);

}  // namespace client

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

#include "model/block_reader.h"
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
// denied: Reports/q3.pdf").
model::Result<LocalScan> scan(const std::filesystem::path& folder);

// Called after each block that `describe` has hashed, with the bytes hashed so far; lets a
// test change the file while it is being read.
using BlockHook = std::function<void(std::uint64_t bytes_read)>;

// The content of the regular file `path` (not followed if it is a symbolic link), read in
// one pass of 4 MiB blocks that feed both the whole-file hash and the chunk hashes; a large
// file's next block is read while the one before it is hashed. Fails with "file changed
// while scanning; retrying later" when its size or modification time moved during the
// read, or the bytes read differ from its size.
model::Result<model::Content> describe(const std::filesystem::path& path, const BlockHook& after_block = {});

// `describe` with the reader's thread and buffers, computing only `hashes`: without the
// whole hash `hash` is left empty, without chunk ids `chunks`.
model::Result<model::Content> describe(model::BlockReader& reader, const std::filesystem::path& path,
                                       model::Hashes hashes = model::Hashes::both, const BlockHook& after_block = {});

// Whether `looked`, described with `hashes`, is `known`: the sizes and what was hashed are
// equal. Of two contents of one size, equal chunk ids and an equal whole hash imply each
// other, so either is a look at the file.
bool equal_by(const model::Content& looked, const model::Content& known, model::Hashes hashes);

// Whether the regular file `path` holds `known`, computing only `hashes`: a size that
// differs answers without a read, and the first chunk id that differs ends the read. The
// errors are those of `describe`, but for a difference seen before the file's end.
model::Result<bool> holds(model::BlockReader& reader, const std::filesystem::path& path, const model::Content& known,
                          model::Hashes hashes);

// The content of the relative path `rel` in the sync folder `folder`, absent when no file
// is there for it: nothing, a directory or a file in a parent's place, or a file found
// only under another spelling of its name. The errors of model::checked_lookup (a symbolic
// link on the way, a replaced folder) and of `describe` are returned.
model::Result<std::optional<model::Content>> describe_local(model::BlockReader& reader,
                                                            const std::filesystem::path& folder, std::string_view rel,
                                                            model::Hashes hashes = model::Hashes::both);

// Whether the relative path `rel` holds `known` (absent: no file there, as describe_local
// finds it), as `holds` looks; the errors of the checked lookup come first.
model::Result<bool> holds_local(model::BlockReader& reader, const std::filesystem::path& folder, std::string_view rel,
                                const std::optional<model::Content>& known, model::Hashes hashes);

}  // namespace client

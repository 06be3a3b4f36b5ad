#pragma once
// Looks at files: the content of one file read in one pass, and the checks that the
// upload, download, conflict and recovery steps make just before they change or commit a
// file, that it still holds what the scan saw. Nothing here writes.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "client/local_folder.h"
#include "model/block_reader.h"
#include "model/core/error.h"
#include "model/records.h"

namespace client {

// Files from this size on are worth a thread of their own: below it handing one over
// costs about what reading and hashing it does.
inline constexpr std::uint64_t read_beside_from = 1 << 20;

// The status of the entry at `path`, a symbolic link not followed. Errors: the system's.
model::Result<struct stat> query_entry(const std::filesystem::path& path);

// The content of the regular file `path` (not followed if it is a symbolic link), read in
// one pass of 4 MiB blocks that feed both the whole-file hash and the chunk hashes; a large
// file's next block is read while the one before it is hashed. Fails with "file changed
// while scanning; retrying later" when its size or modification time moved during the
// read, or the bytes read differ from its size.
model::Result<model::Content> describe(const std::filesystem::path& path);

// `describe` with the reader's thread and buffers, computing only `hashes`: without the
// whole hash `hash` is left empty, without chunk ids `chunks`.
model::Result<model::Content> describe(model::BlockReader& reader, const std::filesystem::path& path,
                                       model::Hashes hashes = model::Hashes::both);

// Whether `looked`, described with `hashes`, is `known`: the sizes and what was hashed are
// equal. Of two contents of one size, equal chunk ids and an equal whole hash imply each
// other, so either is a look at the file.
bool equal_by(const model::Content& looked, const model::Content& known, model::Hashes hashes);

// Whether the regular file `path` holds `known`, computing only `hashes`: a size that
// differs answers without a read, and the first chunk id that differs ends the read. The
// errors are those of `describe`, but for a difference seen before the file's end.
model::Result<bool> holds(model::BlockReader& reader, const std::filesystem::path& path, const model::Content& known,
                          model::Hashes hashes);

// The content of the relative path `rel` in the sync folder, absent when no file is there
// for it: nothing, a directory or a file in a parent's place, or a file found only under
// another spelling of its name or of a directory above it (a file system that ignores
// case finds docs/a.txt in Docs; that file is Docs/a.txt's, and docs/a.txt has none). The
// errors of model::checked_lookup (a symbolic link on the way, a replaced folder), of a
// listing and of `describe` are returned.
model::Result<std::optional<model::Content>> describe_local(model::BlockReader& reader, const LocalFolder& folder,
                                                            std::string_view rel,
                                                            model::Hashes hashes = model::Hashes::both);

// Whether the relative path `rel` holds `known` (absent: no file there, as describe_local
// finds it), as `holds` looks; the errors of the checked lookup come first.
model::Result<bool> holds_local(model::BlockReader& reader, const LocalFolder& folder, std::string_view rel,
                                const std::optional<model::Content>& known, model::Hashes hashes);

}  // namespace client

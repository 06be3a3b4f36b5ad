#pragma once
// Every name the sync client makes on disk, built here and nowhere else.
//
// <sync folder>/.verrow             the state directory, made 0700 by pairing
//   client.lock                     locked while a session or a pairing runs
//   state.json                      LocalState: base entries and the pending replacement
//   status.json                     SyncStatus, for the menu-bar app
//   downloads/<content hash>        staged downloads, verified against their content
//   downloads/.verrow-<uuid>        assembly files, renamed to their staged name when verified
//   downloads/chunks/<chunk id>     the chunk cache; never pruned
//   recovered/<seconds>-<uuid>/     one recovery folder per replaced or removed local file,
//     file                          holding the local file as it was
//     info.json                     and a note saying what it was
//   recovered/.verrow-<uuid>/       a recovery folder being built, renamed when whole
//
// Conflict copies live in the sync folder itself, beside the file they come from (or in a
// directory above it, where that one cannot hold them), and are written there under a
// temporary name (".verrow-<uuid>") until they are whole.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/core/error.h"

namespace client::layout {

// `folder`/.verrow.
std::filesystem::path state_dir(const std::filesystem::path& folder);

std::filesystem::path lock_file(const std::filesystem::path& state_dir);
std::filesystem::path state_file(const std::filesystem::path& state_dir);
std::filesystem::path status_file(const std::filesystem::path& state_dir);

std::filesystem::path downloads_dir(const std::filesystem::path& state_dir);
// Where the verified download of the content with whole-file hash `hash` is staged.
// `hash` must be a checked content hash (64 lowercase hex characters).
std::filesystem::path staged_file(const std::filesystem::path& state_dir, std::string_view hash);
// True when `staged`, taken lexically (so ".." steps count), lies below the downloads
// directory of `state_dir`, compared component by component.
bool in_downloads(const std::filesystem::path& state_dir, const std::filesystem::path& staged);

std::filesystem::path chunk_cache_dir(const std::filesystem::path& state_dir);
// `id` must be a checked chunk id (64 lowercase hex characters).
std::filesystem::path chunk_cache_file(const std::filesystem::path& state_dir, std::string_view id);

std::filesystem::path recovered_dir(const std::filesystem::path& state_dir);
// The recovery folder named by Unix `seconds` and `uuid`: two made in one second differ.
std::filesystem::path recovery_folder(const std::filesystem::path& state_dir, std::uint64_t seconds,
                                      std::string_view uuid);
// A fresh name in "recovered" for a recovery folder while it is built; a new one on every
// call.
std::filesystem::path recovery_build_folder(const std::filesystem::path& state_dir);
std::filesystem::path recovery_copy(const std::filesystem::path& recovery_folder);
std::filesystem::path recovery_note(const std::filesystem::path& recovery_folder);

// Stems longer than this many characters are cut, so the tag still fits in a name.
inline constexpr std::size_t conflict_stem_characters = 70;
// What follows a name's last dot is kept whole as its extension only up to this many
// bytes, without a space.
inline constexpr std::size_t longest_kept_extension = 16;

// The relative path of the conflict copy of `path` made by the device `device`: in the
// same directory, the file's stem, " (conflict <device> <uuid>)", then the file's
// extension. The stem is cut to 70 characters, then, at a character boundary, as far as
// the name needs to fit in one path component (240 bytes) and the whole path in 2,048
// bytes; where not one character of it fits, the copy goes into the nearest directory
// above that has room. The tag and the extension are never cut. A name without a dot,
// ".." and a name whose only dot leads (".profile") have no extension; nor has a name
// whose last dot is followed by more than 16 bytes or by a space (then the whole name is
// the stem); a name ending in a dot has an empty one, so the new name ends in a lone dot.
// A stem that is not UTF-8 becomes "file".
// Errors: "invalid conflict filename" when the result is not UTF-8 text. The result is
// not checked against the path rule; the checked join does that.
model::Result<std::string> conflict_path(std::string_view path, std::string_view device, std::string_view uuid);

// conflict_path with the copy in `within`, a directory above `path` (empty: the folder
// itself), for a file whose own directory cannot hold it.
model::Result<std::string> conflict_path_in(std::string_view path, std::string_view within, std::string_view device,
                                            std::string_view uuid);

// True when `candidate` is a name that conflict_path (conflict_path_in with `within`)
// gives for `path`, made by any device with any UUID.
bool is_conflict_copy(std::string_view candidate, std::string_view path);
bool is_conflict_copy_in(std::string_view candidate, std::string_view path, std::string_view within);

}  // namespace client::layout

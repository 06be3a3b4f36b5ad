#pragma once
// The names of the files inside an account root that the handlers make: chunk files and
// history files. The directories themselves are named in accounts/server_files.h.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace server {

// Exactly 64 characters of 0-9 and a-f: the only form of a chunk id, and so of a chunk
// file name, that the server accepts.
bool is_chunk_id(std::string_view id);

// <account root>/chunks/<id>, for an id that passed is_chunk_id.
std::filesystem::path chunk_file(const std::filesystem::path& account_root, std::string_view id);

// <account root>/history/<revision, decimal, zero-padded to 20 digits>.json: one file per
// revision, so that names sort like the revisions they hold.
std::filesystem::path history_file(const std::filesystem::path& account_root, std::uint64_t revision);

// Whether a directory entry of history/ is read as a history file: its name has the
// extension "json" exactly, that is its last dot is not its first character and "json"
// follows it. ".json" and "..", and every other extension, are not.
bool is_history_name(std::string_view name);

}  // namespace server

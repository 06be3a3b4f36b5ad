#pragma once
// Every name in the server root, made and read in this one place: the root's own files,
// and inside every account root its manifest, chunk files and history files. An account
// root is the server root itself for the owner, else accounts/<id> (see
// accounts::account_root).

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace accounts {

inline std::filesystem::path config_file(const std::filesystem::path& root) { return root / "server.json"; }
// The configuration as it was before the account migration, written once.
inline std::filesystem::path config_backup_file(const std::filesystem::path& root) {
  return root / "server-before-accounts.json";
}
// Held by serve for its whole run and by the offline commands that change server.json.
inline std::filesystem::path lock_file(const std::filesystem::path& root) { return root / "server.lock"; }
inline std::filesystem::path certificate_file(const std::filesystem::path& root) { return root / "certificate.pem"; }
inline std::filesystem::path key_file(const std::filesystem::path& root) { return root / "key.pem"; }
// Parent of every account root but the owner's.
inline std::filesystem::path accounts_dir(const std::filesystem::path& root) { return root / "accounts"; }

inline std::filesystem::path manifest_file(const std::filesystem::path& account_root) {
  return account_root / "manifest.json";
}
inline std::filesystem::path chunks_dir(const std::filesystem::path& account_root) { return account_root / "chunks"; }
inline std::filesystem::path history_dir(const std::filesystem::path& account_root) {
  return account_root / "history";
}

// <account root>/chunks/<id>, for an id that passed model::is_digest_hex: the only form of
// a chunk id, and so of a chunk file name, that the server accepts.
std::filesystem::path chunk_file(const std::filesystem::path& account_root, std::string_view id);

// <account root>/history/<revision, decimal, zero-padded to 20 digits>.json: one file per
// revision, so that names sort like the revisions they hold.
std::filesystem::path history_file(const std::filesystem::path& account_root, std::uint64_t revision);

// Whether a directory entry of history/ is read as a history file: its name has the
// extension "json" exactly, that is its last dot is not its first character and "json"
// follows it. ".json" and "..", and every other extension, are not.
bool is_history_name(std::string_view name);

}  // namespace accounts

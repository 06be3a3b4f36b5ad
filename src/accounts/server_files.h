#pragma once
// The names of the server root's files and of the files inside every account root, made
// in this one place. An account root is the server root itself for the owner, else
// accounts/<id> (see accounts::account_root).

#include <filesystem>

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

}  // namespace accounts

#pragma once
// Creating accounts, each with its own store on disk.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "accounts/records.h"
#include "model/account_requests.h"
#include "model/core/error.h"
#include "model/records.h"

namespace accounts {

// The most accounts a server holds, the owner included.
inline constexpr std::size_t max_accounts = 128;

// The directory of an account's store: `root` itself for exactly "owner", else
// root/accounts/<id> with the id text unchanged. Any other id must be a UUID in one of
// its usual text forms, else "invalid account ID".
model::Result<std::filesystem::path> account_root(const std::filesystem::path& root, std::string_view id);

// Makes the folders inside the store at `account_root`: chunks/, then history/, each with
// model::private_dir. The first error is returned; a folder already made stays.
model::Status make_store_folders(const std::filesystem::path& account_root);

// Writes the manifest of a new, empty store at `account_root`: protocol 1, `store_id`,
// revision 0, no files.
model::Status write_empty_manifest(const std::filesystem::path& account_root, std::string_view store_id);

// Checks `request` against `config` (username rule, "username already exists", "account
// limit reached", "invalid display name", password length), makes the new account's store
// (accounts/<id> with chunks/, history/ and an empty manifest under its own store id) and
// adds the account, never an administrator, to `config`. Writes no server.json: the caller
// does. On an error `config` is unchanged; directories already made stay.
model::Result<model::AccountInfo> create(const std::filesystem::path& root, ServerConfig& config,
                                         const model::NewAccount& request);

}  // namespace accounts

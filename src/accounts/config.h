#pragma once
// Loading server.json, and the one-time migration from the legacy single-owner form
// (protocol 1, account schema 0) to the current form (protocol 2, account schema 1).

#include <filesystem>
#include <string>

#include "accounts/records.h"
#include "model/core/error.h"

namespace accounts {

// The id, username and display name of the account that the migration makes. It owns the
// owner store at the server root and every device of the legacy configuration.
inline constexpr const char* owner_id = "owner";

// Reads root/server.json in its current form. A legacy configuration is migrated and
// written back; before that, the configuration as read is saved once in
// server-before-accounts.json (an existing backup is never replaced). A failed backup
// write is returned before server.json is touched. Errors of reading, migrating and
// writing are returned unchanged. Takes no lock: callers that write hold server.lock.
model::Result<ServerConfig> load_config(const std::filesystem::path& root);

// Writes `config` as root/server.json (model::write_json). Takes no lock: callers hold
// server.lock, the running server through its Store.
model::Status write_config(const std::filesystem::path& root, const ServerConfig& config);

// True when `config` was legacy and has been turned into the current form in memory;
// false when it already was current. On an error ("unsupported account schema",
// "invalid account config version", "unsupported legacy config version", "inconsistent
// legacy account configuration") `config` is unchanged. Writes nothing.
model::Result<bool> migrate(ServerConfig& config);

// The server's URL as clients reach it: "https://" and the listen address. Invitations and
// server profiles carry it.
std::string server_url(const ServerConfig& config);

}  // namespace accounts

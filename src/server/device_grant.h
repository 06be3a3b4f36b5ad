#pragma once
// Registering a device: the one step that device-add and sign-in share.

#include <filesystem>
#include <string>

#include "accounts/records.h"
#include "model/core/error.h"
#include "model/records.h"

namespace server {

// Registers `device` for `account` in `config` (in memory only) with a new token and
// returns its invitation, which holds the token's only plain-text copy: `config` keeps the
// SHA-256 of the token's 64 hex characters. `store_id` is the account store's id; the
// certificate is read from `root`. On an error (the certificate cannot be read) `config`
// is unchanged. The caller writes server.json.
model::Result<model::Invitation> register_device(const std::filesystem::path& root, accounts::ServerConfig& config,
                                                 std::string device, const accounts::Account& account,
                                                 std::string store_id);

}  // namespace server

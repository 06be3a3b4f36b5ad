#pragma once
// account-add and server-profile: a server root's accounts and profile, offline, without a
// server.

#include <filesystem>

#include "model/account_requests.h"
#include "model/core/error.h"
#include "model/records.h"

namespace accounts {

// account-add: under server.lock (the lock error while serve or another administration
// command holds it), loads the configuration (migrating it if legacy), creates the account
// and writes server.json. What earlier steps wrote stays when a later one fails.
model::Result<model::AccountInfo> add_offline(const std::filesystem::path& root, const model::NewAccount& request);

// server-profile: writes the server profile (listen address, certificate, server id) to
// `output`, mode 0600. Refuses an existing `output` ("output already exists"). Reads
// server.json without migrating it and takes no lock.
model::Status export_profile(const std::filesystem::path& root, const std::filesystem::path& output);

}  // namespace accounts

#pragma once
// Offline administration of a server root: server-init, device-add, device-revoke,
// account-add and server-profile. Each operation keeps the name of the module whose
// records it makes or changes (server:: for the root and its devices, accounts:: for
// accounts); all of them run without a server, most under server.lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/account_requests.h"
#include "model/core/error.h"
#include "model/records.h"
#include "model/net/socket_address.h"

namespace server {

// server-init: makes the server root (mode 0700) with chunks/, history/, a new self-signed
// certificate and key, the owner store's manifest and a legacy-form server.json, in that
// order, server.json last. Refuses a listen IP outside the private ranges ("bind to an
// explicit private LAN address", nothing touched) and a root that has server.json
// ("server already initialised"). Takes no lock; a run that failed can be repeated.
model::Status init(const std::filesystem::path& root, const model::SocketAddress& listen);

// device-add: under server.lock, registers device `name` for the account whose username
// is exactly `account` (the owner when absent) and writes its invitation to `output`
// (mode 0600) before server.json. The device token exists in plain text only in that
// file; server.json keeps the SHA-256 of its 64 hex characters. Migrates a legacy
// configuration. Errors: "device name: letters, numbers, hyphen and underscore only",
// "invitation output already exists", "unknown account", "device already exists; revoke
// it first", and those of the lock, the files and the store.
model::Status add_device_for(const std::filesystem::path& root, std::string_view name,
                             const std::optional<std::string>& account, const std::filesystem::path& output);

// device-revoke: under server.lock, removes device `name` and its account link ("unknown
// device" when it is none; nothing written then). Does not migrate server.json. Any name
// is accepted, so ids made by sign-in can be revoked too.
model::Status revoke(const std::filesystem::path& root, std::string_view name);

}  // namespace server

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

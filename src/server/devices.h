#pragma once
// device-add and device-revoke: a server root's devices, changed offline under server.lock,
// so never while the server runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/core/error.h"

namespace server {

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

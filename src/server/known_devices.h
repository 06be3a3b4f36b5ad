#pragma once
// Whose device a request head's token is, for the HTTPS service to ask before a body or an
// answer takes room: never waits for the store mutex.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// When the SHA-256 of the head's bearer token is the token hash of a device of the store's
// configuration, that device's account (its id; the device's own id for a device linked to
// none); otherwise nullopt. Reads the configuration when the store mutex is free at that
// moment, holding it only for the look; otherwise the device hashes as last read that way,
// which may miss a device added or keep one removed a moment ago. It decides only where the
// room of a body or an answer comes from: every handler still authenticates its caller
// itself.
// Thread-safe.
std::function<std::optional<std::string>(const Headers&)> known_devices(std::shared_ptr<StoreMutex> store);

}  // namespace server

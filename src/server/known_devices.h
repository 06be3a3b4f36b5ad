#pragma once
// Whether a request head carries a known device's token, for the HTTPS service to ask
// before a body takes room: never waits for the store mutex.

#include <functional>
#include <memory>

#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// Tells whether the SHA-256 of the head's bearer token is the token hash of a device of
// the store's configuration. Reads the configuration when the store mutex is free at that
// moment, holding it only for the look; otherwise the device hashes as last read that way,
// which may miss a device added or keep one removed a moment ago. It decides only where a
// body's room comes from: every handler still authenticates its caller itself.
// Thread-safe.
std::function<bool(const Headers&)> known_devices(std::shared_ptr<StoreMutex> store);

}  // namespace server

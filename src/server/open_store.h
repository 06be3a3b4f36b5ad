#pragma once
// The start-up half of serve: the server root's lock, configuration and account stores,
// checked and put together as the server state.

#include <filesystem>

#include "model/core/error.h"
#include "server/store.h"

namespace server {

// Takes server.lock (the lock error unchanged, nothing else read), loads the configuration
// (migrating a legacy one), and checks, stopping at the first failure: protocol 2 and a
// private listen address ("unsupported config or public listener"); for each account in id
// order, its key is its id ("account identity mismatch"), its store loads (errors
// unchanged) and the owner store carries the server id ("owner store identity mismatch");
// every device has exactly one link, to an existing account ("invalid device account
// association"). Then removes the temporaries of atomic writes cut short (regular files
// named exactly ".verrow-" and a version-4 UUID) from the server root and from each
// account root, its chunks/ and history/; anything else stays, and what cannot be listed
// or removed never fails the start. The returned Store holds the lock for as long as it
// lives; on failure the lock is released again.
model::Result<Store> open_store(const std::filesystem::path& root);

}  // namespace server

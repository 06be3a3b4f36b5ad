#pragma once
// The one way a handler changes the server's configuration.

#include "accounts/records.h"
#include "model/core/error.h"
#include "server/store.h"

namespace server {

// Writes `changed` as server.json and only then makes it `store.config`, so that a failed
// write leaves memory and disk as they were. Called under the store mutex. Errors: the
// write's.
model::Status replace_config(Store& store, accounts::ServerConfig changed);

}  // namespace server

#pragma once
// Device authentication by bearer token, the first step of every handler but sign-in.

#include <expected>
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/store.h"

namespace server {

// The authenticated calling device and the account it belongs to.
struct Caller {
  std::string device;   // a key of ServerConfig::devices
  std::string account;  // a key of ServerConfig::accounts and of Store::stores
};

// The token of the first "authorization" header: what follows exactly "Bearer " (nothing
// trimmed). Empty when there is no such header, when the value holds a byte that is
// neither visible ASCII (32 to 126) nor a tab, or when it does not begin with "Bearer ".
std::string_view bearer_token(const Headers& headers);

// Identifies the device whose stored token hash is the SHA-256 of the bearer token,
// walking the devices in id order with a comparison whose time does not depend on where
// two hashes differ. 401 "Device is not authorised" when none matches; 401 "Device account
// is unavailable" when its account link, its account or the account's store is missing.
// Reads `store` only; the caller holds the store mutex.
std::expected<Caller, ApiError> auth(const Headers& headers, const Store& store);

}  // namespace server

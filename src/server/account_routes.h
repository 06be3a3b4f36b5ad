#pragma once
// GET /v1/account, POST /v1/account/password and POST /v1/admin/accounts: a device's view
// of its account, the account's own username and password, and account creation by an
// administrator.

#include <expected>

#include "model/account_requests.h"
#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// Each is called under the store mutex for an authenticated caller (as_device); the
// answer is written as JSON after the mutex is released.

// The caller's AccountInfo.
std::expected<model::AccountInfo, ApiError> account(const Store& store, const Caller& caller, const Request& request);

// The password change (meant for the blocking-task pool: one verification and one hash).
// In order: when a password is set, 429 "Too many sign-in attempts; wait one minute" once
// the check would pass the sign-in limit (it counts as one attempt there, refused or not),
// then 401 "Current password is incorrect" when `current_password` is over 1024 bytes or
// does not verify (neither counted nor looked at when none is set); request_failed of the username rule, "username already exists" (another account's
// name), or the password rule. Stores the normalised username and the new hash and, when a
// password was set before, signs out the account's other devices in the same server.json
// write. Store::config changes only after that write succeeded.
std::expected<model::AccountInfo, ApiError> change_password(Store& store, const Caller& caller,
                                                            const model::ChangePassword& body);

// Account creation (meant for the blocking-task pool). 403 "Administrator access
// required" before the body's values are judged; request_failed of accounts::create's
// refusals, of loading the new store or of writing server.json. Store::config and
// Store::stores change only after that write; an account root made before a later failure
// stays on disk, named by no configuration.
std::expected<model::AccountInfo, ApiError> create_account(Store& store, const Caller& caller,
                                                           const model::NewAccount& body);

}  // namespace server

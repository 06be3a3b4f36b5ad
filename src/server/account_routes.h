#pragma once
// GET /v1/account, POST /v1/account/password and POST /v1/admin/accounts: a device's view
// of its account, the account's own username and password, and account creation by an
// administrator.

#include <expected>

#include "model/account_requests.h"
#include "model/records.h"
#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// 200 with the caller's AccountInfo; the 401 of auth.
Response account(StoreMutex& shared, const Headers& headers);

// The body of the password change, under the store mutex (meant for the blocking-task
// pool: one verification and one hash). In order: the 401 of auth; when a password is
// set, 429 "Too many sign-in attempts; wait one minute" once the check would pass the
// sign-in limit (it counts as one attempt there, refused or not), then 401 "Current
// password is incorrect" when `current_password` is over 1024 bytes or does not verify
// (neither counted nor looked at when none is set); request_failed of the username rule,
// "username already exists" (another account's name), or the password rule. Stores the
// normalised username and the new hash and, when a password was set before, signs out
// the account's other devices in the same server.json write. Store::config changes only
// after that write succeeded.
std::expected<model::AccountInfo, ApiError> change_password_task(StoreMutex& shared, const Headers& headers,
                                                                 const model::ChangePassword& body);
// The route: change_password_task answered as JSON.
Response change_password(StoreMutex& shared, const Headers& headers, const model::ChangePassword& body);

// The body of account creation, under the store mutex (meant for the blocking-task pool).
// The 401 of auth; 403 "Administrator access required" before the body's values are
// judged; request_failed of accounts::create's refusals, of loading the new store or of
// writing server.json. Store::config and Store::stores change only after that write; an
// account root made before a later failure stays on disk, named by no configuration.
std::expected<model::AccountInfo, ApiError> create_account_task(StoreMutex& shared, const Headers& headers,
                                                                const model::NewAccount& body);
// The route: create_account_task answered as JSON.
Response create_account(StoreMutex& shared, const Headers& headers, const model::NewAccount& body);

}  // namespace server

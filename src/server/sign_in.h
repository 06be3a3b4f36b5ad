#pragma once
// POST /v1/login and POST /v1/logout: a username and password become a new device of the
// account; a device removes itself.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "model/account_requests.h"
#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// Sign-ins counted together for all callers per window, and the window's length.
inline constexpr std::uint32_t sign_in_limit = 30;
inline constexpr std::chrono::seconds sign_in_window{60};
// Devices one account may have made by sign-in.
inline constexpr std::size_t device_limit = 128;

// Counts one sign-in attempt at monotonic time `now` and tells whether it may go on. An
// attempt 60 seconds or more after the window's start opens a new window with a count of
// 1; any other is counted, and refused once the count passes 30. A refusal does not move
// the window. The caller holds the store mutex.
bool admit_sign_in(Store& store, std::chrono::steady_clock::time_point now);

// How many devices `device_accounts` links to `account`.
std::size_t account_device_count(const std::map<std::string, std::string>& device_accounts, std::string_view account);

// The body of sign-in, under the store mutex for its whole length (meant for the
// blocking-task pool: it always runs one Argon2id verification once past the cheap checks).
// Refusals in order: 429 "Too many sign-in attempts; wait one minute"; 401 "Sign-in
// failed" for another server id or a password over 1024 bytes; 401 "Username or password
// is incorrect" alike for an unknown user, an account without password and a wrong
// password (each verified against a real or the dummy hash, so they cost the same);
// request_failed of "invalid device name", "device limit reached", or of a failed dummy
// hash, certificate read or server.json write. On success the new device is in
// server.json and then in Store::config, and the answer holds its token in plain text.
// Before all of them, unheard_error() once the request's `hearing` has ended (take_turn);
// a call from outside a transport is always heard.
std::expected<model::Invitation, ApiError> login_task(StoreMutex& shared, const model::Login& body,
                                                      const Hearing& hearing = Hearing());

// The route: login_task answered as JSON.
Response login(StoreMutex& shared, const model::Login& body, const Hearing& hearing = Hearing());

// Called under the store mutex for an authenticated caller (as_device): removes the
// calling device from a copy of the configuration, writes server.json and then replaces
// Store::config; 204. request_failed of a failed write, with Store::config unchanged.
Response logout(Store& store, const Caller& caller, const Request& request);

}  // namespace server

/*
 * Handles sign-in and sign-out against the shared Store. login_task takes the store mutex through
 * take_turn and keeps it to the end. It first rate-limits with admit_sign_in, then checks the
 * server id and password length, then verifies the password against the account's hash or a dummy
 * one. Only after that does it check the device name and the account's device count. It registers
 * the device on a copy of the configuration and writes it with replace_config. login turns that
 * result into a JSON answer. logout removes the calling device the same copy-then-replace way.
 */
#include "server/sign_in.h"

#include <algorithm>
#include <limits>

#include "accounts/names.h"
#include "accounts/password.h"
#include "accounts/server_files.h"
#include "model/device_name.h"
#include "model/json_file.h"
#include "model/core/random.h"
#include "model/core/uuid.h"
#include "server/auth.h"
#include "server/device_grant.h"
#include "server/replace_config.h"

namespace server {
namespace {

// The new device id keeps at most this many bytes of the requested name, then "-" and a fresh
// uuid. For example, a 30-byte name keeps its first 24 bytes.
constexpr std::size_t device_id_prefix = 24;

// The first account in id order with exactly this username, when it has a password to check.
const accounts::Account* find_account(const accounts::ServerConfig& config, std::string_view username) {
  // An account without a password hash is treated as unknown, so sign-in never lets it through.
  const accounts::Account* account = accounts::account_named(config, username);
  return account && account->password_hash ? account : nullptr;
}

}  // namespace

bool admit_sign_in(Store& store, std::chrono::steady_clock::time_point now) {
  // duration_cast to seconds truncates. With a window that began at t=0, an attempt at t=59.9 s
  // reads as 59 s and is counted in the same window; one at t=60 s opens a new window.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - store.login_window) >= sign_in_window) {
    store.login_window = now;
    store.login_attempts = 1;
    return true;
  }
  // The count saturates instead of wrapping, so a flood can never bring it back under the limit.
  if (store.login_attempts < std::numeric_limits<std::uint32_t>::max()) ++store.login_attempts;
  // With a limit of 30, the 31st attempt in a window and every later one are refused, yet each is
  // still counted.
  return store.login_attempts <= sign_in_limit;
}

std::size_t account_device_count(const std::map<std::string, std::string>& device_accounts, std::string_view account) {
  return static_cast<std::size_t>(
      std::count_if(device_accounts.begin(), device_accounts.end(), [&](const auto& link) { return link.second == account; }));
}

std::expected<model::Invitation, ApiError> login_task(StoreMutex& shared, const model::Login& body,
                                                      const Hearing& hearing) {
  // `turn` holds the mutex until return, password verification included; an unheard request stops
  // here before it is counted.
  auto turn = take_turn(shared, hearing);
  if (!turn) return std::unexpected(unheard_error());
  Store& store = shared.store;
  // The rate check comes before every other check, so attempts with a wrong server id or oversized
  // password also use up the window.
  if (!admit_sign_in(store, std::chrono::steady_clock::now()))
    return std::unexpected(ApiError{429, "Too many sign-in attempts; wait one minute"});
  // Over-long passwords are refused before any hashing, which bounds the cost of one verification.
  if (body.server_id != store.config.store_id || body.password.size() > accounts::longest_password)
    return std::unexpected(ApiError{401, "Sign-in failed"});

  // A refused name is looked up as the empty one, which no account has: it must cost and
  // read the same as a name that merely does not exist.
  auto normalised = accounts::username(body.username);
  const accounts::Account* account = find_account(store.config, normalised ? *normalised : std::string());
  // Without an account to check, the dummy hash (made once per process, of a random
  // password nobody knows) still costs one verification.
  if (!account && !store.dummy_hash) {
    // If hashing fails, dummy_hash stays empty and the next sign-in without an account tries
    // again.
    auto made = accounts::password_hash(model::random_hex(32));
    if (!made) return std::unexpected(request_failed(made.error()));
    store.dummy_hash = std::move(*made);
  }
  // Verification runs on both paths before the outcome is looked at, so an unknown user and a
  // wrong password take the same work.
  bool verified = accounts::verify_password(body.password, account ? *account->password_hash : *store.dummy_hash);
  if (!account || !verified) return std::unexpected(ApiError{401, "Username or password is incorrect"});

  if (!model::is_device_name(body.device)) return std::unexpected(request_failed("invalid device name"));
  // The check is >=, so an account with 127 linked devices may still add its 128th.
  if (account_device_count(store.config.device_accounts, account->id) >= device_limit)
    return std::unexpected(request_failed("device limit reached"));
  std::string device = body.device.substr(0, device_id_prefix) + "-" + model::new_uuid_simple();
  // register_device changes only this copy, so a failed write leaves Store::config untouched.
  accounts::ServerConfig changed = store.config;
  auto invitation =
      register_device(store.root, changed, std::move(device), *account, store.stores.at(account->id).manifest.store_id);
  if (!invitation) return std::unexpected(request_failed(invitation.error()));
  // The invitation is made before the write; if the write fails, it is dropped and the caller gets
  // request_failed.
  if (auto replaced = replace_config(store, std::move(changed)); !replaced)
    return std::unexpected(request_failed(replaced.error()));
  return std::move(*invitation);
}

Response login(StoreMutex& shared, const model::Login& body, const Hearing& hearing) {
  auto invitation = login_task(shared, body, hearing);
  if (!invitation) return invitation.error();
  return json_answer(*invitation);
}

Response logout(Store& store, const Caller& caller, const Request&) {
  accounts::ServerConfig changed = store.config;
  // Erasing an id that is absent from either map does nothing, so both erases can run without
  // checks.
  changed.devices.erase(caller.device);
  changed.device_accounts.erase(caller.device);
  if (auto replaced = replace_config(store, std::move(changed)); !replaced) return request_failed(replaced.error());
  return empty_answer();
}

}  // namespace server

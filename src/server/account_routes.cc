/*
 * Serves a device's own account: reading it, changing its username and password, and letting an
 * administrator create accounts. Each change is made on a copy of the server configuration and
 * handed to replace_config. The live Store changes only once that write succeeds. A failure at any
 * earlier step leaves the Store as it was.
 */
#include "server/account_routes.h"

#include <vector>

#include "accounts/create.h"
#include "accounts/names.h"
#include "accounts/password.h"
#include "server/replace_config.h"
#include "server/sign_in.h"

namespace server {
namespace {

bool current_password_holds(const accounts::Account& account, std::string_view current) {
  // An account with no password yet accepts any current password, so a paired device can set the
  // first one.
  if (!account.password_hash) return true;
  // The length cap is checked before verify_password, so an overlong guess never reaches the
  // costly verification.
  return current.size() <= accounts::longest_password && accounts::verify_password(current, *account.password_hash);
}

// Every device of `account` but `keep`: a new password ends the sessions it replaces.
void sign_out_others(accounts::ServerConfig& config, std::string_view account, std::string_view keep) {
  // The devices are gathered first and erased after, because erasing from device_accounts while
  // looping over it would break the loop.
  std::vector<std::string> gone;
  for (const auto& [device, owner] : config.device_accounts)
    if (owner == account && device != keep) gone.push_back(device);
  for (const std::string& device : gone) {
    config.devices.erase(device);
    config.device_accounts.erase(device);
  }
}

}  // namespace

std::expected<model::AccountInfo, ApiError> account(const Store& store, const Caller& caller, const Request&) {
  return store.config.accounts.at(caller.account).info();
}

std::expected<model::AccountInfo, ApiError> change_password(Store& store, const Caller& caller,
                                                            const model::ChangePassword& body) {
  const accounts::Account& current = store.config.accounts.at(caller.account);
  // A check of the current password is a guess at it as much as a sign-in is: one device
  // token must not make guessing any cheaper.
  if (current.password_hash && !admit_sign_in(store, std::chrono::steady_clock::now()))
    return std::unexpected(ApiError{429, "Too many sign-in attempts; wait one minute"});
  if (!current_password_holds(current, body.current_password))
    return std::unexpected(ApiError{401, "Current password is incorrect"});
  auto username = accounts::username(body.username);
  if (!username) return std::unexpected(request_failed(username.error()));
  if (accounts::account_named(store.config, *username, caller.account))
    return std::unexpected(request_failed("username already exists"));
  auto hash = accounts::password_hash(body.password);
  if (!hash) return std::unexpected(request_failed(hash.error()));

  // This is read before the change, because it decides below whether other devices are signed out.
  const bool had_password = current.password_hash.has_value();
  // The edits go to a copy, so a failed replace_config leaves store.config untouched.
  accounts::ServerConfig changed = store.config;
  accounts::Account& account = changed.accounts.at(caller.account);
  account.username = std::move(*username);
  account.password_hash = std::move(*hash);
  // The answer is taken from the edited account here, before `changed` is moved into
  // replace_config.
  model::AccountInfo info = account.info();
  // Setting a first password keeps the devices the account was paired with.
  if (had_password) sign_out_others(changed, caller.account, caller.device);
  if (auto replaced = replace_config(store, std::move(changed)); !replaced)
    return std::unexpected(request_failed(replaced.error()));
  return info;
}

std::expected<model::AccountInfo, ApiError> create_account(Store& store, const Caller& caller,
                                                           const model::NewAccount& body) {
  if (!store.config.accounts.at(caller.account).admin)
    return std::unexpected(ApiError{403, "Administrator access required"});

  // accounts::create writes into this copy; store.config stays unchanged until the write below
  // succeeds.
  accounts::ServerConfig changed = store.config;
  auto info = accounts::create(store.root, changed, body);
  if (!info) return std::unexpected(request_failed(info.error()));
  // The new store is loaded before server.json names the account, so a store that cannot load is
  // never put in the configuration.
  auto loaded = load_store(store.root, info->id);
  if (!loaded) return std::unexpected(request_failed(loaded.error()));
  if (auto replaced = replace_config(store, std::move(changed)); !replaced)
    return std::unexpected(request_failed(replaced.error()));
  // The store is registered only after the configuration write succeeded, so Store::stores never
  // holds an account missing from store.config.
  store.stores.insert_or_assign(info->id, std::move(*loaded));
  return std::move(*info);
}

}  // namespace server

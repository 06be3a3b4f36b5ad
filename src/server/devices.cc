/*
 * Manages devices offline on a server root. add_device_for checks the name and output path, then
 * loads the config and the target account's store. It registers the device and writes the
 * invitation, then server.json. revoke removes a device and its account link from the config. Both
 * hold the root's lock file for their whole run, and it is released when the LockHandle leaves
 * scope.
 */
#include "server/devices.h"

#include <utility>

#include "accounts/config.h"
#include "accounts/server_files.h"
#include "model/device_name.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "server/device_grant.h"
#include "server/store.h"

namespace server {

namespace {

// The account with exactly that username (the first in id order), else the owner.
const accounts::Account* target_account(const accounts::ServerConfig& config,
                                        const std::optional<std::string>& username) {
  // Given a username, the owner is no fallback: whatever account_named returns, null included, is
  // the answer.
  if (username) return accounts::account_named(config, *username);
  auto owner = config.accounts.find(accounts::owner_id);
  return owner == config.accounts.end() ? nullptr : &owner->second;
}

}  // namespace

model::Status add_device_for(const std::filesystem::path& root, std::string_view name,
                             const std::optional<std::string>& account, const std::filesystem::path& output) {
  // The lock comes before every check, so two runs cannot both pass the duplicate test and
  // register one device twice.
  model::LockHandle lock = VERROW_TRY(model::lock(accounts::lock_file(root)));
  if (!model::is_device_name(name)) return model::fail("device name: letters, numbers, hyphen and underscore only");
  if (model::exists_followed(output)) return model::fail("invitation output already exists");
  accounts::ServerConfig config = VERROW_TRY(accounts::load_config(root));
  const accounts::Account* target = target_account(config, account);
  if (target == nullptr) return model::fail("unknown account");
  // The store is loaded only for its store_id, which goes into the invitation. A missing or broken
  // store stops the add before anything is written.
  AccountStore store = VERROW_TRY(load_store(root, target->id));
  std::string device(name);
  if (config.devices.contains(device)) return model::fail("device already exists; revoke it first");

  model::Invitation invitation =
      VERROW_TRY(register_device(root, config, std::move(device), *target, store.manifest.store_id));
  // The invitation first: should server.json fail, the token is simply not registered.
  VERROW_TRY(model::write_json(output, invitation));
  return accounts::write_config(root, config);
}

model::Status revoke(const std::filesystem::path& root, std::string_view name) {
  model::LockHandle lock = VERROW_TRY(model::lock(accounts::lock_file(root)));
  auto config = VERROW_TRY(model::read_json<accounts::ServerConfig>(accounts::config_file(root)));
  std::string device(name);
  if (config.devices.erase(device) == 0) return model::fail("unknown device");
  config.device_accounts.erase(device);
  return accounts::write_config(root, config);
}

}  // namespace server

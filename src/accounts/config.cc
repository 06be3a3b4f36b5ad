/*
 * Loads server.json and turns the legacy single-owner form into the current one. load_config reads
 * the file, keeps a copy of what it read, and calls migrate. Only when migrate reports a change
 * does it save that copy as the backup, unless one already exists, and then write server.json
 * through write_config. A failed backup write therefore leaves server.json untouched. migrate
 * checks the schema and protocol pair before it changes anything, so each error leaves the
 * configuration as it was.
 */
#include "accounts/config.h"

#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"

namespace accounts {

model::Result<ServerConfig> load_config(const std::filesystem::path& root) {
  auto config = VERROW_TRY(model::read_json<ServerConfig>(config_file(root)));
  const ServerConfig as_read = config;
  // When migrate returns false, the configuration is already current and is returned as read, with
  // nothing written.
  if (!VERROW_TRY(migrate(config))) return config;

  // The backup keeps the first legacy form ever migrated; a restored legacy server.json
  // migrated later must not overwrite it. A failed look-up counts as absent.
  if (!model::exists_followed(config_backup_file(root)))
    VERROW_TRY(model::write_json(config_backup_file(root), as_read));
  VERROW_TRY(write_config(root, config));
  return config;
}

model::Status write_config(const std::filesystem::path& root, const ServerConfig& config) {
  return model::write_json(config_file(root), config);
}

model::Result<bool> migrate(ServerConfig& config) {
  if (config.account_schema > 1) return model::fail("unsupported account schema");
  if (config.account_schema == 1) {
    if (config.protocol == 2) return false;
    return model::fail("invalid account config version");
  }
  if (config.protocol != 1) return model::fail("unsupported legacy config version");
  if (!config.accounts.empty() || !config.device_accounts.empty())
    return model::fail("inconsistent legacy account configuration");

  config.accounts.emplace(owner_id, Account{.id = owner_id,
                                            .username = "owner",
                                            .display_name = "Owner",
                                            .password_hash = std::nullopt,
                                            .admin = true});
  // Every legacy device is given to the owner account; the token hashes stay in devices unchanged.
  for (const auto& [device, token_hash] : config.devices) config.device_accounts.emplace(device, owner_id);
  config.protocol = 2;
  config.account_schema = 1;
  return true;
}

std::string server_url(const ServerConfig& config) { return "https://" + config.listen.to_string(); }

}  // namespace accounts

#include "server/open_store.h"

#include <chrono>

#include "accounts/config.h"
#include "accounts/server_files.h"
#include "model/files.h"
#include "model/socket_address.h"

namespace server {
namespace {

bool devices_linked(const accounts::ServerConfig& config, const std::map<std::string, AccountStore>& stores) {
  for (const auto& [device, account] : config.device_accounts)
    if (!config.devices.contains(device)) return false;
  for (const auto& [device, hash] : config.devices) {
    auto link = config.device_accounts.find(device);
    if (link == config.device_accounts.end() || !stores.contains(link->second)) return false;
  }
  return true;
}

}  // namespace

model::Result<Store> open_store(const std::filesystem::path& root) {
  model::LockHandle lock = VERROW_TRY(model::lock(accounts::lock_file(root)));
  accounts::ServerConfig config = VERROW_TRY(accounts::load_config(root));
  if (config.protocol != 2 || !model::is_private(config.listen)) return model::fail("unsupported config or public listener");

  std::map<std::string, AccountStore> stores;
  for (const auto& [id, account] : config.accounts) {
    if (id != account.id) return model::fail("account identity mismatch");
    AccountStore store = VERROW_TRY(load_store(root, id));
    if (id == accounts::owner_id && store.manifest.store_id != config.store_id)
      return model::fail("owner store identity mismatch");
    stores.emplace(id, std::move(store));
  }
  if (!devices_linked(config, stores)) return model::fail("invalid device account association");

  return Store{.root = root,
               .config = std::move(config),
               .stores = std::move(stores),
               .dummy_hash = std::nullopt,
               .login_window = std::chrono::steady_clock::now(),
               .login_attempts = 0,
               .lock = std::move(lock)};
}

}  // namespace server

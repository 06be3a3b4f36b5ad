#include "server/open_store.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "accounts/config.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/net/socket_address.h"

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

// A directory missing is no error: nothing can have been left in it.
model::Status remove_temporaries_in(const std::filesystem::path& dir) {
  std::error_code error;
  std::vector<std::filesystem::path> left;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    if (model::is_temporary_name(it->path().filename().native())) left.push_back(it->path());
  if (error && error != std::errc::no_such_file_or_directory)
    return model::fail(dir.string(), model::Error::from_errno(error.value()));
  for (const auto& path : left)
    if (std::filesystem::remove(path, error); error)
      return model::fail(path.string(), model::Error::from_errno(error.value()));
  return {};
}

// What a process killed in the middle of an atomic write leaves: a temporary beside the
// file it was to replace. Nobody else writes there while the lock is held.
model::Status remove_temporaries(const std::filesystem::path& root, const std::map<std::string, AccountStore>& stores) {
  VERROW_TRY(remove_temporaries_in(root));
  for (const auto& [id, store] : stores)
    for (const auto& dir : {store.root, accounts::chunks_dir(store.root), accounts::history_dir(store.root)})
      VERROW_TRY(remove_temporaries_in(dir));
  return {};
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
  VERROW_TRY(remove_temporaries(root, stores));

  return Store{.root = root,
               .config = std::move(config),
               .stores = std::move(stores),
               .dummy_hash = std::nullopt,
               .login_window = std::chrono::steady_clock::now(),
               .login_attempts = 0,
               .lock = std::move(lock)};
}

}  // namespace server

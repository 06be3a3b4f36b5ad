#include "server/open_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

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

// Only regular files of exactly the temporary form are ours; anything else of such a name
// (a directory, a link) stays. What cannot be listed or removed stays too: a leftover
// holds space but harms nothing, so it never stops the start.
void remove_temporaries_in(const std::filesystem::path& dir) {
  auto names = model::list_directory(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!model::is_temporary_name(name)) continue;
    const std::filesystem::path path = dir / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

// What a process killed in the middle of an atomic write leaves: a temporary beside the
// file it was to replace. Nobody else writes there while the lock is held.
void remove_temporaries(const std::filesystem::path& root, const std::map<std::string, AccountStore>& stores) {
  remove_temporaries_in(root);
  for (const auto& [id, store] : stores)
    for (const auto& dir : {store.root, accounts::chunks_dir(store.root), accounts::history_dir(store.root)})
      remove_temporaries_in(dir);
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
  remove_temporaries(root, stores);

  return Store{.root = root,
               .config = std::move(config),
               .stores = std::move(stores),
               .dummy_hash = std::nullopt,
               .login_window = std::chrono::steady_clock::now(),
               .login_attempts = 0,
               .lock = std::move(lock)};
}

}  // namespace server

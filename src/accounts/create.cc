#include "accounts/create.h"

#include "accounts/config.h"
#include "accounts/names.h"
#include "accounts/password.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/core/uuid.h"

namespace accounts {

model::Result<std::filesystem::path> account_root(const std::filesystem::path& root, std::string_view id) {
  if (id == owner_id) return root;
  // A UUID has no "/" or "..", so the id cannot lead out of accounts/.
  if (!model::parse_uuid(id)) return model::fail("invalid account ID", model::Error("invalid UUID syntax"));
  return accounts_dir(root) / std::string(id);
}

model::Status make_store_folders(const std::filesystem::path& account_root) {
  VERROW_TRY(model::private_dir(chunks_dir(account_root)));
  return model::private_dir(history_dir(account_root));
}

model::Status write_empty_manifest(const std::filesystem::path& account_root, std::string_view store_id) {
  return model::write_json(manifest_file(account_root),
                           model::Manifest{.protocol = 1, .store_id = std::string(store_id), .revision = 0, .files = {}});
}

model::Result<model::AccountInfo> create(const std::filesystem::path& root, ServerConfig& config,
                                         const model::NewAccount& request) {
  std::string name = VERROW_TRY(username(request.username));
  if (account_named(config, name)) return model::fail("username already exists");
  // After the duplicate test, so that a taken name is reported even on a full server.
  if (config.accounts.size() >= max_accounts) return model::fail("account limit reached");
  std::string display = VERROW_TRY(display_name(request.display_name));
  std::string hash = VERROW_TRY(password_hash(request.password));

  std::string id = model::new_uuid();
  std::filesystem::path dir = VERROW_TRY(account_root(root, id));
  VERROW_TRY(model::private_dir(accounts_dir(root)));
  VERROW_TRY(model::private_dir(dir));
  VERROW_TRY(make_store_folders(dir));
  // The store id is a UUID of its own, not the account id.
  VERROW_TRY(write_empty_manifest(dir, model::new_uuid()));

  Account account{.id = id, .username = name, .display_name = display, .password_hash = hash, .admin = false};
  model::AccountInfo info = account.info();
  config.accounts.emplace(id, std::move(account));
  return info;
}

}  // namespace accounts

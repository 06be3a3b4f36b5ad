/*
 * Holds the offline account-add and server-profile commands, both working directly on the files of
 * a server root.
 */
#include "admin/admin.h"

#include "accounts/config.h"
#include "accounts/create.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/server_profile.h"

namespace accounts {

model::Result<model::AccountInfo> add_offline(const std::filesystem::path& root, const model::NewAccount& request) {
  // The handle lives until return, so loading, creating and writing all happen under the lock;
  // failing to get it stops everything before any read.
  model::LockHandle lock = VERROW_TRY(model::lock(lock_file(root)));
  ServerConfig config = VERROW_TRY(load_config(root));
  model::AccountInfo info = VERROW_TRY(create(root, config, request));
  VERROW_TRY(model::write_json(config_file(root), config));
  return info;
}

model::Status export_profile(const std::filesystem::path& root, const std::filesystem::path& output) {
  std::error_code ec;
  // Checked before anything is read; the check and the later write are separate steps.
  if (std::filesystem::exists(output, ec)) return model::fail("output already exists");
  // read_json rather than load_config, so a legacy configuration is exported as it stands.
  auto config = VERROW_TRY(model::read_json<ServerConfig>(config_file(root)));
  std::string certificate = VERROW_TRY(model::read_file(certificate_file(root)));
  // The server address comes from the configuration's listen address through server_url.
  model::ServerProfile profile{.protocol = 1,
                               .server = server_url(config),
                               .certificate = std::move(certificate),
                               .server_id = config.store_id};
  return model::write_json(output, profile);
}

}  // namespace accounts

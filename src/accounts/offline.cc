/*
 * Runs administration steps on a server root with no server running. add_offline keeps the lock
 * handle until it returns, so loading, creating and writing all happen under server.lock.
 * export_profile builds the profile inside the callback it hands to model::export_server_profile,
 * reading server.json directly without migrating it.
 */
#include "accounts/offline.h"

#include "accounts/config.h"
#include "accounts/create.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/server_profile.h"

namespace accounts {

model::Result<model::AccountInfo> add_offline(const std::filesystem::path& root, const model::NewAccount& request) {
  model::LockHandle lock = VERROW_TRY(model::lock(lock_file(root)));
  ServerConfig config = VERROW_TRY(load_config(root));
  model::AccountInfo info = VERROW_TRY(create(root, config, request));
  VERROW_TRY(write_config(root, config));
  return info;
}

model::Status export_profile(const std::filesystem::path& root, const std::filesystem::path& output) {
  return model::export_server_profile(output, [&]() -> model::Result<model::ServerProfile> {
    // A legacy file is read as it stands, and nothing is written back.
    auto config = VERROW_TRY(model::read_json<ServerConfig>(config_file(root)));
    std::string certificate = VERROW_TRY(model::read_file(certificate_file(root)));
    return model::ServerProfile{.protocol = 1,
                                .server = server_url(config),
                                .certificate = std::move(certificate),
                                .server_id = config.store_id};
  });
}

}  // namespace accounts

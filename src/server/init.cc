#include "server/init.h"

#include "accounts/config.h"
#include "accounts/create.h"
#include "accounts/records.h"
#include "accounts/server_files.h"
#include "model/core/uuid.h"
#include "model/fs/files.h"
#include "server/certificate.h"

namespace server {

model::Status init(const std::filesystem::path& root, const model::SocketAddress& listen) {
  if (!model::is_private(listen)) return model::fail("bind to an explicit private LAN address");
  VERROW_TRY(model::private_dir(root));
  if (model::exists_followed(accounts::config_file(root))) return model::fail("server already initialised");
  VERROW_TRY(accounts::make_store_folders(root));

  SelfSigned tls = VERROW_TRY(make_certificate(listen));
  VERROW_TRY(model::atomic_bytes(accounts::certificate_file(root), tls.certificate_pem));
  VERROW_TRY(model::atomic_bytes(accounts::key_file(root), tls.key_pem));

  // The server id is also the owner store's id.
  std::string server_id = model::new_uuid();
  VERROW_TRY(accounts::write_empty_manifest(root, server_id));
  // Written last and in the legacy form: its presence marks the root as initialised, and
  // the first load migrates it, which makes the owner account.
  return accounts::write_config(root, accounts::ServerConfig{.protocol = 1,
                                                             .listen = listen,
                                                             .store_id = server_id,
                                                             .devices = {},
                                                             .account_schema = 0,
                                                             .accounts = {},
                                                             .device_accounts = {}});
}

}  // namespace server

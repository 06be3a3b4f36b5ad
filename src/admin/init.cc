/*
 * Creates a new server root. It checks the listen address, makes the private directories, writes
 * the TLS certificate and key, then the owner store's manifest, and finally the legacy-form
 * configuration. Until that last write succeeds the root has no server.json, so a failed run can
 * be started again.
 */
#include "accounts/records.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/core/uuid.h"
#include "admin/admin.h"
#include "admin/certificate.h"

namespace server {

model::Status init(const std::filesystem::path& root, const model::SocketAddress& listen) {
  // Checked before the disk is touched, so a refused address leaves nothing behind.
  if (!model::is_private(listen)) return model::fail("bind to an explicit private LAN address");
  VERROW_TRY(model::private_dir(root));
  std::error_code ec;
  // The root is made first so that this check has a directory to look in; an error from exists
  // counts as absent.
  if (std::filesystem::exists(accounts::config_file(root), ec)) return model::fail("server already initialised");
  VERROW_TRY(model::private_dir(accounts::chunks_dir(root)));
  VERROW_TRY(model::private_dir(accounts::history_dir(root)));

  // Written before server.json, so an initialised root always has its certificate and key.
  SelfSigned tls = VERROW_TRY(make_certificate(listen));
  VERROW_TRY(model::atomic_bytes(accounts::certificate_file(root), tls.certificate_pem));
  VERROW_TRY(model::atomic_bytes(accounts::key_file(root), tls.key_pem));

  // The server id is also the owner store's id.
  std::string server_id = model::new_uuid();
  // The owner's account root is the server root itself: protocol 1, revision 0 and no files make
  // its store empty.
  VERROW_TRY(model::write_json(accounts::manifest_file(root),
                               model::Manifest{.protocol = 1, .store_id = server_id, .revision = 0, .files = {}}));
  // Written last and in the legacy form: its presence marks the root as initialised, and
  // the first load migrates it, which makes the owner account.
  return model::write_json(accounts::config_file(root), accounts::ServerConfig{.protocol = 1,
                                                                               .listen = listen,
                                                                               .store_id = server_id,
                                                                               .devices = {},
                                                                               .account_schema = 0,
                                                                               .accounts = {},
                                                                               .device_accounts = {}});
}

}  // namespace server

/*
 * Implements register_device. It reads the server certificate first. It then stores a fresh
 * token's hash and the device's account in the in-memory config. Last, it packs the plain token
 * with the certificate and server details into an invitation.
 */
#include "server/device_grant.h"

#include "accounts/config.h"
#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/core/hash.h"
#include "model/core/random.h"

namespace server {

model::Result<model::Invitation> register_device(const std::filesystem::path& root, accounts::ServerConfig& config,
                                                 std::string device, const accounts::Account& account,
                                                 std::string store_id) {
  // The certificate is read before config is touched, so this failure returns with no device
  // added.
  std::string certificate = VERROW_TRY(model::read_file(accounts::certificate_file(root)));
  std::string token = model::random_hex(32);
  // Assignment overwrites any earlier entry for `device`, so callers check for duplicates before
  // calling.
  config.devices[device] = model::hash(token);
  config.device_accounts[device] = account.id;
  return model::Invitation{.server_id = config.store_id,
                           .account = account.info(),
                           .protocol = 1,
                           .server = accounts::server_url(config),
                           .certificate = std::move(certificate),
                           .device = std::move(device),
                           .token = std::move(token),
                           .store_id = std::move(store_id)};
}

}  // namespace server

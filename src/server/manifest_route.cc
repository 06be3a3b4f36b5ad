/*
 * Answers the manifest route with the account store's manifest as it stands, whatever the caller
 * or request.
 */
#include "server/manifest_route.h"

namespace server {

std::expected<model::Manifest, ApiError> manifest(const AccountStore& store, const Caller&, const Request&) {
  return store.manifest;
}

}  // namespace server

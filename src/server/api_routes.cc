/*
 * Builds the /v1 route table over one shared store mutex. Every route except login is wrapped in
 * as_device, which authenticates the caller before the handler runs. Known devices are registered
 * so that recognised connections draw from the devices' answer room.
 */
#include "server/api_routes.h"

#include "model/account_requests.h"
#include "model/records.h"
#include "server/account_routes.h"
#include "server/chunk_routes.h"
#include "server/commit_route.h"
#include "server/history_route.h"
#include "server/manifest_route.h"
#include "server/device_route.h"
#include "server/known_devices.h"
#include "server/sign_in.h"

namespace server {

Routes api_routes(std::shared_ptr<StoreMutex> store) {
  Routes routes;
  routes.get("/v1/manifest", as_device(store, manifest));
  // The chunk reader captures the table's buffer pool, so chunk answers reuse buffers instead of
  // allocating new ones.
  routes.get("/v1/chunks/{id}",
             as_device(store, [buffers = routes.buffers()](AccountStore& account, const Caller& caller,
                                                           const Request& request) {
               return get_chunk(account, caller, request, *buffers);
             }));
  routes.put("/v1/chunks/{id}", as_device(store, put_chunk));
  routes.post_json<model::Commit>("/v1/commit", as_device(store, commit));
  routes.get("/v1/history", as_device(store, history));
  routes.get("/v1/account", as_device(store, account));
  routes.post_json<model::ChangePassword>("/v1/account/password", as_device(store, change_password));
  routes.post_json<model::NewAccount>("/v1/admin/accounts", as_device(store, create_account));
  // Login goes without as_device because the caller has no device token yet; it receives what the
  // request heard.
  routes.post_json<model::Login>(
      "/v1/login",
      [store](const Request& request, model::Login body) { return login(*store, body, request.hearing); });
  routes.post("/v1/logout", as_device(store, logout));
  routes.recognise(known_devices(store));
  return routes;
}

}  // namespace server

#include "server/api_routes.h"

#include "model/account_requests.h"
#include "model/records.h"
#include "server/account_routes.h"
#include "server/chunk_routes.h"
#include "server/commit_routes.h"
#include "server/device_route.h"
#include "server/sign_in.h"

namespace server {

Routes api_routes(std::shared_ptr<StoreMutex> store) {
  Routes routes;
  // Every handler takes the store mutex, which a durable write holds through its flushes,
  // so every one runs on the blocking-task pool: the worker threads never wait on a flush.
  routes.get("/v1/manifest", as_device(store, manifest), Run::blocking);
  routes.get("/v1/chunks/{id}", as_device(store, get_chunk), Run::blocking);
  routes.put("/v1/chunks/{id}", as_device(store, put_chunk), Run::blocking);
  routes.post_json<model::Commit>("/v1/commit", as_device(store, commit), Run::blocking);
  routes.get("/v1/history", as_device(store, history), Run::blocking);
  routes.get("/v1/account", as_device(store, account), Run::blocking);
  routes.post_json<model::ChangePassword>("/v1/account/password", as_device(store, change_password), Run::blocking);
  routes.post_json<model::NewAccount>("/v1/admin/accounts", as_device(store, create_account), Run::blocking);
  routes.post_json<model::Login>(
      "/v1/login",
      [store](const Request& request, model::Login body) { return login(*store, body, request.hearing); },
      Run::blocking);
  routes.post("/v1/logout", as_device(store, logout), Run::blocking);
  return routes;
}

}  // namespace server

#include "server/api_routes.h"

#include "model/account_requests.h"
#include "model/records.h"
#include "server/account_routes.h"
#include "server/chunk_routes.h"
#include "server/commit_routes.h"
#include "server/sign_in.h"

namespace server {

Routes api_routes(std::shared_ptr<StoreMutex> store) {
  Routes routes;
  // Every handler takes the store mutex, which a durable write holds through its flushes,
  // so every one runs on the blocking-task pool: the worker threads never wait on a flush.
  routes.get("/v1/manifest", [store](const Request& r) { return manifest(*store, r.headers); }, Run::blocking);
  routes.get(
      "/v1/chunks/{id}",
      [store](const Request& r) { return get_chunk(*store, r.headers, r.id, r.method == "HEAD"); }, Run::blocking);
  routes.put("/v1/chunks/{id}", [store](const Request& r) { return put_chunk(*store, r.headers, r.id, r.body); },
             Run::blocking);
  routes.post_json<model::Commit>(
      "/v1/commit", [store](const Request& r, model::Commit body) { return commit(*store, r.headers, body); },
      Run::blocking);
  routes.get("/v1/history", [store](const Request& r) { return history(*store, r.headers); }, Run::blocking);
  routes.get("/v1/account", [store](const Request& r) { return account(*store, r.headers); }, Run::blocking);
  routes.post_json<model::ChangePassword>(
      "/v1/account/password",
      [store](const Request& r, model::ChangePassword body) { return change_password(*store, r.headers, body); },
      Run::blocking);
  routes.post_json<model::NewAccount>(
      "/v1/admin/accounts",
      [store](const Request& r, model::NewAccount body) { return create_account(*store, r.headers, body); },
      Run::blocking);
  routes.post_json<model::Login>(
      "/v1/login", [store](const Request&, model::Login body) { return login(*store, body); }, Run::blocking);
  routes.post("/v1/logout", [store](const Request& r) { return logout(*store, r.headers); }, Run::blocking);
  return routes;
}

}  // namespace server

#pragma once
// The route table of the HTTPS API under /v1/.

#include <memory>

#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// The ten routes, in this order: GET /v1/manifest, GET and PUT /v1/chunks/{id}, POST
// /v1/commit, GET /v1/history, GET /v1/account, POST /v1/account/password, POST
// /v1/admin/accounts, POST /v1/login, POST /v1/logout. Every handler shares `store` and
// runs on the blocking-task pool.
Routes api_routes(std::shared_ptr<StoreMutex> store);

}  // namespace server

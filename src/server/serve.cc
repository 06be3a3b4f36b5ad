/*
 * Starts the server: raises the descriptor limit, opens and checks the store, then runs the HTTPS
 * service with the store behind a mutex.
 */
#include "server/serve.h"

#include <memory>

#include "server/api_routes.h"
#include "server/descriptor_limit.h"
#include "server/https_service.h"
#include "server/open_store.h"
#include "server/store_mutex.h"

namespace server {

model::Status serve(const std::filesystem::path& root) {
  raise_descriptor_limit();
  Store store = VERROW_TRY(open_store(root));
  // The listen address is copied before the store is moved into the mutex.
  const model::SocketAddress listen = store.config.listen;
  return run(root, listen, api_routes(std::make_shared<StoreMutex>(std::move(store))));
}

}  // namespace server

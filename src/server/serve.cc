#include "server/serve.h"

#include <cstdlib>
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
  const model::SocketAddress listen = store.config.listen;
  auto shared = std::make_shared<StoreMutex>(std::move(store));
  // A second Ctrl-C during the drain ends the process at once, but never inside a
  // handler's durable step: every one runs wholly under the store mutex. Queued handlers
  // are left unrun; their clients hear no answer and ask again.
  auto end_now = [shared] {
    shared->mutex.lock();
    std::_Exit(interrupted_exit_status);
  };
  return run(root, listen, api_routes(shared), ShutdownHandle(), end_now);
}

}  // namespace server

#include "server/replace_config.h"

#include <utility>

#include "accounts/config.h"

namespace server {

model::Status replace_config(Store& store, accounts::ServerConfig changed) {
  VERROW_TRY(accounts::write_config(store.root, changed));
  store.config = std::move(changed);
  return {};
}

}  // namespace server

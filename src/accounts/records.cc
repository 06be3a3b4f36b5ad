/*
 * Builds the client view of an account and finds accounts by exact username in a server
 * configuration.
 */
#include "accounts/records.h"

namespace accounts {

model::AccountInfo Account::info() const {
  return {.id = id,
          .username = username,
          .display_name = display_name,
          .admin = admin,
          .password_set = password_hash.has_value()};
}

const Account* account_named(const ServerConfig& config, std::string_view username,
                            std::optional<std::string_view> except) {
  // An empty `except` never equals an id, so nothing is skipped; map order makes the result the
  // lowest matching id.
  for (const auto& [id, account] : config.accounts)
    if (account.username == username && id != except) return &account;
  return nullptr;
}

}  // namespace accounts

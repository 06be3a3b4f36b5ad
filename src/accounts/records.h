#pragma once
// The server's configuration (server.json) and the accounts inside it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/json/describe.h"
#include "model/records.h"
#include "model/net/socket_address.h"

namespace accounts {

// One user account; stored only inside ServerConfig::accounts.
struct Account {
  std::string id;  // version-4 UUID, or "owner" for the account made by the legacy migration
  std::string username;      // normalised (see accounts::username), unique on the server
  std::string display_name;  // trimmed, 1 to 128 bytes, no control characters
  std::optional<std::string> password_hash;  // Argon2id PHC string; absent: no password yet
  bool admin = false;

  // What clients see of the account: never the hash, only whether there is one.
  model::AccountInfo info() const;

  bool operator==(const Account&) const = default;
};
constexpr auto describe_json(const Account*) {
  using namespace model::json;
  return record("Account", field("id", &Account::id), field("username", &Account::username),
                field("display_name", &Account::display_name), field("password_hash", &Account::password_hash),
                field("admin", &Account::admin));
}

// Protocol 1 with account schema 0 is the legacy single-owner form that server-init writes;
// protocol 2 with account schema 1 is the current form. In the current form every key of
// `accounts` is its account's id, and `device_accounts` has exactly the keys of `devices`,
// each naming a key of `accounts`.
struct ServerConfig {
  std::uint32_t protocol = 0;
  model::SocketAddress listen;
  std::string store_id;                        // the server id; also the owner store's id
  std::map<std::string, std::string> devices;  // device id -> SHA-256 hex of its token's text
  std::uint32_t account_schema = 0;
  std::map<std::string, Account> accounts;             // account id -> account
  std::map<std::string, std::string> device_accounts;  // device id -> account id

  bool operator==(const ServerConfig&) const = default;
};
constexpr auto describe_json(const ServerConfig*) {
  using namespace model::json;
  return record("ServerConfig", field("protocol", &ServerConfig::protocol), field("listen", &ServerConfig::listen),
                field("store_id", &ServerConfig::store_id), field("devices", &ServerConfig::devices),
                field("account_schema", &ServerConfig::account_schema, defaulted),
                field("accounts", &ServerConfig::accounts, defaulted),
                field("device_accounts", &ServerConfig::device_accounts, defaulted));
}

// The first account in id order whose username is exactly `username` (no trimming or case
// folding), passing over the account whose id is `except`; null when there is none.
const Account* account_named(const ServerConfig& config, std::string_view username,
                            std::optional<std::string_view> except = std::nullopt);

}  // namespace accounts

#pragma once
// A server root for the handler tests: made by server-init, with devices and accounts
// added by the offline commands before the store is opened as serve opens it.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.h"
#include "model/account_requests.h"
#include "model/records.h"
#include "server/http.h"
#include "server/store_mutex.h"
#include "support/folder_snapshot.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace handler_tests {

inline constexpr const char* owner_password = "owner password 1";

class ServerRoot {
 public:
  ServerRoot();

  const std::filesystem::path& root() const { return root_; }
  // device-add for the account with that username (the owner when absent): the token.
  std::string add_device(const std::string& name, const std::optional<std::string>& username = std::nullopt);
  // account-add; the new account's id.
  std::string add_account(const std::string& username, const std::string& password);
  // The store as serve opens it; the root's lock is held until it goes.
  std::shared_ptr<server::StoreMutex> open();

  accounts::ServerConfig config_on_disk() const;
  std::string server_id() const;

 private:
  testing_support::TempDir dir_;
  std::filesystem::path root_;
  int invitations_ = 0;
};

// Request headers carrying `token` as a bearer token.
server::Headers bearer(const std::string& token);

// A device's call as the HTTPS service makes it, through the route table of api_routes:
// method, path (the id percent-encoded), headers and body in, the answer out. The JSON
// routes take the record as the table hands it to the route's handler, after the body.
server::Response call(server::StoreMutex& store, std::string method, std::string path, server::Headers headers,
                      std::string body = "");
server::Response manifest(server::StoreMutex& store, const server::Headers& headers);
server::Response get_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id);
// The existence check of a chunk: HEAD on the GET route.
server::Response head_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id);
server::Response put_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id,
                           std::string_view body);
server::Response commit(server::StoreMutex& store, const server::Headers& headers, const model::Commit& body);
server::Response history(server::StoreMutex& store, const server::Headers& headers);
server::Response account(server::StoreMutex& store, const server::Headers& headers);
server::Response logout(server::StoreMutex& store, const server::Headers& headers);
// The account answer as its record, or the refusal's status and message.
std::expected<model::AccountInfo, server::ApiError> change_password(server::StoreMutex& store,
                                                                    const server::Headers& headers,
                                                                    const model::ChangePassword& body);
std::expected<model::AccountInfo, server::ApiError> create_account(server::StoreMutex& store,
                                                                   const server::Headers& headers,
                                                                   const model::NewAccount& body);

// Every entry under `dir` but server.lock, which opening a store makes: for "nothing changed".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  return testing_support::snapshot(dir, {"server.lock"});
}

// A chunk of `bytes`, uploaded for `token`'s account (expects 204).
void upload(server::StoreMutex& store, const std::string& token, const std::string& bytes);

using testing_support::content_of;

// Gives the owner account `owner_password` through the password change of `token`'s device.
void set_owner_password(server::StoreMutex& store, const std::string& token);

}  // namespace handler_tests

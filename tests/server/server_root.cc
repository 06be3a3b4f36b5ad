/*
 * Builds a server root on disk and drives the route handlers in-process, with no network between
 * test and handler. ServerRoot creates the root in a temporary folder, adds devices and accounts
 * with the offline commands, reads back invitation tokens and the configuration, and opens the
 * store. The free functions build requests, usually with a bearer header, and pass them through
 * the route table of api_routes or straight to a JSON route's handler, on a store the caller
 * keeps. A failure is recorded as a non-fatal expectation and an empty or default value is
 * returned, so the test goes on past it.
 */
#include "server_root.h"

#include <gtest/gtest.h>

#include <cctype>

#include "accounts/offline.h"
#include "model/core/hash.h"
#include "model/json/json.h"
#include "model/json_file.h"
#include "model/net/socket_address.h"
#include "server/account_routes.h"
#include "server/api_routes.h"
#include "server/commit_route.h"
#include "server/device_route.h"
#include "server/devices.h"
#include "server/init.h"
#include "server/open_store.h"

namespace handler_tests {

// root_ is made from dir_, which the class declares first, so the temporary folder already exists
// when this path is built.
ServerRoot::ServerRoot() : root_(dir_ / "root") {
  auto made = server::init(root_, *model::SocketAddress::parse("127.0.0.1:8443"));
  EXPECT_TRUE(made) << made.error().chain();
}

std::string ServerRoot::add_device(const std::string& name, const std::optional<std::string>& username) {
  // Each invitation is written to its own numbered file (invitation-1.json, invitation-2.json, …),
  // so a later device never overwrites an earlier invitation.
  auto output = dir_ / ("invitation-" + std::to_string(++invitations_) + ".json");
  auto added = server::add_device_for(root_, name, username, output);
  EXPECT_TRUE(added) << added.error().chain();
  auto invitation = model::read_json<model::Invitation>(output);
  EXPECT_TRUE(invitation) << invitation.error().chain();
  // An empty token on failure; the expectations above have already failed the test.
  return invitation ? invitation->token : std::string();
}

std::string ServerRoot::add_account(const std::string& username, const std::string& password) {
  auto info = accounts::add_offline(root_, {.username = username, .display_name = username, .password = password});
  EXPECT_TRUE(info) << info.error().chain();
  return info ? info->id : std::string();
}

std::shared_ptr<server::StoreMutex> ServerRoot::open() {
  auto store = server::open_store(root_);
  EXPECT_TRUE(store) << store.error().chain();
  // Null when the store cannot be opened, after the failure is recorded.
  if (!store) return nullptr;
  return std::make_shared<server::StoreMutex>(std::move(*store));
}

// server.json is read again on each call, so the result shows what handlers have since written to
// disk.
accounts::ServerConfig ServerRoot::config_on_disk() const {
  auto config = model::read_json<accounts::ServerConfig>(root_ / "server.json");
  EXPECT_TRUE(config) << config.error().chain();
  return config ? *config : accounts::ServerConfig{};
}

std::string ServerRoot::server_id() const { return config_on_disk().store_id; }

server::Headers bearer(const std::string& token) {
  server::Headers headers;
  headers.add("Authorization", "Bearer " + token);
  return headers;
}

namespace {

// Keeps letters, digits and - _ . ~ and writes every other byte as %XY in upper-case hex, so an id
// stays one path segment: "a/b" becomes "a%2Fb" (0x2F gives hex[2] and hex[15]).
std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes of 0x80 and above non-negative, both for isalnum and
  // for the hex indexes.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Not owned: a route table made for one call.
std::shared_ptr<server::StoreMutex> borrowed(server::StoreMutex& store) {
  // The aliasing constructor with an empty owner shares no count and deletes nothing, so the store
  // must outlive every copy of this pointer.
  return std::shared_ptr<server::StoreMutex>(std::shared_ptr<void>(), &store);
}

// A JSON route's handler as its route runs it once the body is read: the record is passed
// as it is, so that records beyond the body limit reach the handler too.
template <class Handler, class T>
server::Response with_record(server::StoreMutex& store, const server::Headers& headers, Handler handler, const T& body) {
  // Method, path and body are not looked at here: the record is handed over already decoded, so no
  // body is read, typed or measured against the limit.
  server::Request request{.method = "POST", .path = {}, .headers = headers, .id = {}, .body = {}};
  return server::as_device(borrowed(store), handler)(request, body);
}

std::expected<model::AccountInfo, server::ApiError> account_answer(const server::Response& answer) {
  // Any status but 200 becomes an ApiError carrying that status and the answer's body as its
  // message.
  if (answer.status != 200) return std::unexpected(server::ApiError{answer.status, answer.body});
  auto info = model::json::read<model::AccountInfo>(answer.body);
  EXPECT_TRUE(info) << answer.body;
  // A 200 answer that does not parse fails the expectation and yields a default AccountInfo.
  return info.value_or(model::AccountInfo{});
}

}  // namespace

server::Response call(server::StoreMutex& store, std::string method, std::string path, server::Headers headers,
                      std::string body) {
  // A route table is built for each call over the borrowed store, so nothing of it outlives the
  // call.
  server::Routes routes = server::api_routes(borrowed(store));
  server::Request request{
      .method = std::move(method), .path = std::move(path), .headers = std::move(headers), .id = {}, .body = std::move(body)};
  auto route = routes.find(request);
  // No route: the error is already the framework's answer (such as 404 or 405) and is returned as
  // it is.
  if (!route) return route.error();
  return server::Routes::answer(**route, request);
}

server::Response manifest(server::StoreMutex& store, const server::Headers& headers) {
  return call(store, "GET", "/v1/manifest", headers);
}

server::Response get_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id) {
  return call(store, "GET", "/v1/chunks/" + percent_encoded(id), headers);
}

server::Response head_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id) {
  return call(store, "HEAD", "/v1/chunks/" + percent_encoded(id), headers);
}

server::Response put_chunk(server::StoreMutex& store, const server::Headers& headers, std::string_view id,
                           std::string_view body) {
  return call(store, "PUT", "/v1/chunks/" + percent_encoded(id), headers, std::string(body));
}

server::Response commit(server::StoreMutex& store, const server::Headers& headers, const model::Commit& body) {
  return with_record(store, headers, server::commit, body);
}

server::Response history(server::StoreMutex& store, const server::Headers& headers) {
  return call(store, "GET", "/v1/history", headers);
}

server::Response account(server::StoreMutex& store, const server::Headers& headers) {
  return call(store, "GET", "/v1/account", headers);
}

server::Response logout(server::StoreMutex& store, const server::Headers& headers) {
  return call(store, "POST", "/v1/logout", headers);
}

std::expected<model::AccountInfo, server::ApiError> change_password(server::StoreMutex& store,
                                                                    const server::Headers& headers,
                                                                    const model::ChangePassword& body) {
  return account_answer(with_record(store, headers, server::change_password, body));
}

std::expected<model::AccountInfo, server::ApiError> create_account(server::StoreMutex& store,
                                                                   const server::Headers& headers,
                                                                   const model::NewAccount& body) {
  return account_answer(with_record(store, headers, server::create_account, body));
}

void upload(server::StoreMutex& store, const std::string& token, const std::string& bytes) {
  // The chunk's id is the hash of its bytes.
  auto answer = put_chunk(store, bearer(token), model::hash(bytes), bytes);
  EXPECT_EQ(answer.status, 204u) << answer.body;
}

void set_owner_password(server::StoreMutex& store, const std::string& token) {
  // Passes an empty current password for the owner; ASSERT_TRUE here returns only from this
  // helper, not from the calling test.
  auto info = change_password(
      store, bearer(token), {.username = "owner", .current_password = "", .password = owner_password});
  ASSERT_TRUE(info) << info.error().message;
}

}  // namespace handler_tests

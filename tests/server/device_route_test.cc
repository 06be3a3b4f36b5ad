// The opening every route of a device shares: the store mutex, then the token.

#include "server/device_route.h"

#include <gtest/gtest.h>

#include <future>

#include "server/api_routes.h"
#include "server_root.h"

namespace {

using handler_tests::bearer;
using handler_tests::ServerRoot;

// One request to send through the full route table.
struct Route {
  const char* method;
  const char* path;
  const char* body;  // a record the route reads
};
// Each route a device token opens. The bodies are valid for their routes, so only the token is
// wrong.
constexpr Route device_routes[] = {
    {"GET", "/v1/manifest", ""},
    {"GET", "/v1/chunks/0a", ""},
    {"PUT", "/v1/chunks/0a", "bytes"},
    {"POST", "/v1/commit", R"({"path":"a","expected":null,"content":null})"},
    {"GET", "/v1/history", ""},
    {"GET", "/v1/account", ""},
    {"POST", "/v1/account/password", R"({"username":"owner","current_password":"","password":"long enough pw"})"},
    {"POST", "/v1/admin/accounts", R"({"username":"carol","display_name":"C","password":"long enough pw"})"},
    {"POST", "/v1/logout", ""},
};

// Adds the JSON content type that the body-reading routes require, as the 415 in
// TheBodyIsJudgedBeforeTheToken shows.
server::Headers with_json(server::Headers headers) {
  headers.add("Content-Type", "application/json");
  return headers;
}

TEST(DeviceRoute, EveryRouteOfADeviceAuthenticatesFirst) {
  ServerRoot root;
  std::string owner = root.add_device("mac");
  auto store = root.open();
  auto before = handler_tests::snapshot(root.root());
  for (const Route& route : device_routes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    // A bad token gets the same plain-text 401 on every route, logout and the writing routes
    // included.
    auto answer = handler_tests::call(*store, route.method, route.path, with_json(bearer("nope")), route.body);
    EXPECT_EQ(answer.status, 401u);
    EXPECT_EQ(answer.body, "Device is not authorised");
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    // Without a token at all, the same.
    EXPECT_EQ(handler_tests::call(*store, route.method, route.path, with_json({}), route.body).status, 401u);
  }
  // No refused route wrote anything under the root.
  EXPECT_EQ(handler_tests::snapshot(root.root()), before);
  // The owner's device is still known after the refused logout.
  EXPECT_TRUE(server::auth(bearer(owner), store->store));
}

// The body's checks come first even with a bad token: a missing content type gives 415, broken
// JSON 400, and a valid value of the wrong shape 422.
TEST(DeviceRoute, TheBodyIsJudgedBeforeTheToken) {
  ServerRoot root;
  auto store = root.open();
  for (const char* path : {"/v1/commit", "/v1/account/password", "/v1/admin/accounts"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(handler_tests::call(*store, "POST", path, bearer("nope"), "{}").status, 415u);
    EXPECT_EQ(handler_tests::call(*store, "POST", path, with_json(bearer("nope")), "{").status, 400u);
    EXPECT_EQ(handler_tests::call(*store, "POST", path, with_json(bearer("nope")), "[]").status, 422u);
  }
}

TEST(DeviceRoute, HandlerRunsUnderTheStoreMutexWithTheCallersStore) {
  ServerRoot root;
  std::string alice_id = root.add_account("alice", "alice password 1");
  std::string alice = root.add_device("laptop", "alice");
  auto store = root.open();
  server::Routes routes;
  bool ran = false;
  routes.get("/account-store", server::as_device(store, [&](server::AccountStore& account, const server::Caller& caller,
                                                            const server::Request& request) {
               ran = true;
               // The lock is tried on another thread, and its failure shows that the handler runs
               // while the mutex is held.
               EXPECT_FALSE(std::async(std::launch::async, [&] { return store->mutex.try_lock(); }).get());
               // An AccountStore handler is given the caller's own account store, here alice's, by
               // address.
               EXPECT_EQ(&account, &store->store.stores.at(alice_id));
               EXPECT_EQ(caller.account, alice_id);
               EXPECT_EQ(request.path, "/account-store");
               // A value returned this way becomes a 200 JSON answer.
               return std::expected<model::AccountInfo, server::ApiError>(
                   store->store.config.accounts.at(caller.account).info());
             }));
  // A handler that takes the whole Store gets the store itself. A Response it returns is sent as
  // it stands, here with 418.
  routes.get("/whole-store", server::as_device(store, [&](server::Store& state, const server::Caller&,
                                                          const server::Request&) {
               EXPECT_EQ(&state, &store->store);
               return server::Response(418, "", "");
             }));
  // Finds the route for the request and answers it; `value` throws if no route matches.
  auto request = [&](const char* path, const std::string& token) {
    server::Request r{.method = "GET", .path = path, .headers = bearer(token), .id = {}, .body = {}};
    return server::Routes::answer(*routes.find(r).value(), r);
  };
  // A bad token is refused before the handler is ever run.
  auto refused = request("/account-store", "nope");
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused.status, 401u);

  auto answer = request("/account-store", alice);
  EXPECT_TRUE(ran);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(model::json::read<model::AccountInfo>(answer.body)->id, alice_id);
  EXPECT_EQ(request("/whole-store", alice).status, 418u);
  // Released once the answer is built.
  EXPECT_TRUE(store->mutex.try_lock());
  store->mutex.unlock();
}

}  // namespace

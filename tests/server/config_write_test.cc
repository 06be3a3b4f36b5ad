// Every route that rewrites server.json, when server.json cannot be written: the answer is
// the generic 400 with its log line, and neither the loaded config nor the stores change.

#include <gtest/gtest.h>

#include <functional>

#include "server/account_routes.h"
#include "server/auth.h"
#include "server/sign_in.h"
#include "server_root.h"

namespace {

using handler_tests::bearer;
using handler_tests::owner_password;
using handler_tests::ServerRoot;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// This must match alice's password, so that sign-in gets as far as writing server.json.
constexpr const char* alice_password = "alice password 1";

// An answer counts as 200 when it holds a value; otherwise it takes the status of its ApiError.
template <class T>
unsigned status_of(const std::expected<T, server::ApiError>& answer) {
  return answer ? 200u : answer.error().status;
}

TEST(ConfigWrite, FailureChangesNothing) {
  struct Case {
    const char* route;
    // Each route is called with the owner device's token and the server id, and reduced to a
    // status.
    std::function<unsigned(server::StoreMutex&, const std::string& owner_token, const std::string& server_id)> call;
  } cases[] = {
      {"password change",
       [](server::StoreMutex& store, const std::string& token, const std::string&) {
         return status_of(handler_tests::change_password(
             store, bearer(token), {.username = "owner", .current_password = "", .password = owner_password}));
       }},
      {"account creation",
       [](server::StoreMutex& store, const std::string& token, const std::string&) {
         return status_of(handler_tests::create_account(
             store, bearer(token), {.username = "carol", .display_name = "C", .password = "long enough pw"}));
       }},
      {"sign-in",
       [](server::StoreMutex& store, const std::string&, const std::string& server_id) {
         return status_of(server::login_task(
             store, {.server_id = server_id, .username = "alice", .password = alice_password, .device = "new-mac"}));
       }},
      {"sign-out",
       [](server::StoreMutex& store, const std::string& token, const std::string&) {
         return handler_tests::logout(store, bearer(token)).status;
       }},
  };
  // Each case gets a fresh root, so nothing one route wrote can shape the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.route);
    ServerRoot root;
    root.add_account("alice", alice_password);
    std::string owner = root.add_device("mac");
    std::string server_id = root.server_id();
    auto store = root.open();
    // A directory in server.json's place makes its replacement fail.
    auto json = root.root() / "server.json";
    // The saved copy is never restored, since the root is dropped after its case.
    std::filesystem::rename(json, root.root() / "server.saved");
    std::filesystem::create_directories(json / "blocker");
    // A copy of the loaded config and the store count, taken before the call, to compare
    // afterwards.
    auto config = store->store.config;
    std::size_t stores = store->store.stores.size();

    CaptureStderr();
    unsigned status = k.call(*store, owner, server_id);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(status, 400u);
    EXPECT_TRUE(err.starts_with("request failed: ")) << err;
    EXPECT_EQ(store->store.config, config);
    EXPECT_EQ(store->store.stores.size(), stores);
    // The owner's token still authenticates, so even a failed sign-out kept its device.
    EXPECT_TRUE(server::auth(bearer(owner), store->store));
  }
}

}  // namespace

// The account endpoints: the caller's account, the password change, account creation.

#include "server/account_routes.h"

#include <gtest/gtest.h>

#include "model/json/json.h"
#include "server/auth.h"
#include "server/sign_in.h"
#include "server_root.h"

namespace {

using handler_tests::bearer;
using handler_tests::owner_password;
using handler_tests::ServerRoot;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr const char* generic = "Request could not be applied; check server log";
constexpr const char* alice_password = "alice password 1";

class AccountRoutes : public testing::Test {
 protected:
  void SetUp() override {
    alice_id = root.add_account("alice", alice_password);
    a = root.add_device("a");
    b = root.add_device("b");
    c = root.add_device("c");
    alice = root.add_device("alice-mac", "alice");
    store = root.open();
  }

  bool signed_in(const std::string& token) { return server::auth(bearer(token), store->store).has_value(); }

  // The task's refusal with its status, message and log line; nothing changed.
  template <class Task>
  void expect_refusal(Task task, unsigned status, const std::string& message, const std::string& log) {
    auto config = store->store.config;
    auto accounts_on_disk = handler_tests::snapshot(root.root());
    std::size_t stores = store->store.stores.size();
    CaptureStderr();
    auto answer = task();
    EXPECT_EQ(GetCapturedStderr(), log);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, status);
    EXPECT_EQ(answer.error().message, message);
    EXPECT_EQ(store->store.config, config);
    EXPECT_EQ(store->store.stores.size(), stores);
    EXPECT_EQ(root.config_on_disk(), config);
  }

  ServerRoot root;
  std::string alice_id, a, b, c, alice;
  std::shared_ptr<server::StoreMutex> store;
};

TEST_F(AccountRoutes, AccountInfo) {
  auto answer = handler_tests::account(*store, bearer(alice));
  EXPECT_EQ(answer.status, 200u);
  auto info = model::json::read<model::AccountInfo>(answer.body);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (model::AccountInfo{.id = alice_id, .username = "alice", .display_name = "alice", .admin = false,
                                       .password_set = true}));
  EXPECT_EQ(answer.body.find("argon2"), std::string::npos);
  info = model::json::read<model::AccountInfo>(handler_tests::account(*store, bearer(a)).body);
  EXPECT_EQ(info->id, "owner");
  EXPECT_TRUE(info->admin);
  EXPECT_FALSE(info->password_set);
  EXPECT_EQ(handler_tests::account(*store, bearer("nope")).status, 401u);
}

TEST_F(AccountRoutes, FirstPasswordKeepsEveryDevice) {
  auto info = handler_tests::change_password(
      *store, bearer(a), {.username = " Owner2 ", .current_password = std::string(2000, 'x'), .password = owner_password});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->username, "owner2");
  EXPECT_TRUE(info->password_set);
  EXPECT_TRUE(signed_in(a) && signed_in(b) && signed_in(c) && signed_in(alice));
  EXPECT_EQ(root.config_on_disk(), store->store.config);
  EXPECT_EQ(store->store.config.accounts.at("owner").username, "owner2");

  auto shown = model::json::read<model::AccountInfo>(handler_tests::account(*store, bearer(b)).body);
  EXPECT_EQ(shown->username, "owner2");
  EXPECT_TRUE(shown->password_set);
  // The new password signs in at once.
  auto signed_up = server::login_task(*store, {.server_id = root.server_id(), .username = "owner2",
                                                .password = owner_password, .device = "new"});
  EXPECT_TRUE(signed_up);
}

TEST_F(AccountRoutes, NewPasswordSignsOutTheOtherDevices) {
  handler_tests::set_owner_password(*store, a);
  auto info = handler_tests::change_password(
      *store, bearer(a), {.username = "owner", .current_password = owner_password, .password = "another password"});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(signed_in(a));
  EXPECT_FALSE(signed_in(b));
  EXPECT_FALSE(signed_in(c));
  EXPECT_TRUE(signed_in(alice));
  auto config = root.config_on_disk();
  EXPECT_EQ(config, store->store.config);
  EXPECT_EQ(config.devices.size(), 2u);
  EXPECT_EQ(config.device_accounts.size(), 2u);
  EXPECT_EQ(handler_tests::account(*store, bearer(b)).body, "Device is not authorised");
}

TEST_F(AccountRoutes, PasswordChangeRefusals) {
  handler_tests::set_owner_password(*store, a);
  auto change = [&](std::string username, std::string current, std::string password) {
    return [=, this] {
      return handler_tests::change_password(*store, bearer(a),
                                          {.username = username, .current_password = current, .password = password});
    };
  };
  // The current password first, whatever else is wrong.
  expect_refusal(change("x", "wrong", "short"), 401, "Current password is incorrect", "");
  expect_refusal(change("owner", std::string(1025, 'x'), "long enough pw"), 401, "Current password is incorrect", "");
  expect_refusal(change("x", owner_password, "long enough pw"), 400, generic,
                 "request failed: username must be 2\u201348 letters, numbers, hyphens or underscores\n");
  expect_refusal(change("ALICE", owner_password, "long enough pw"), 400, generic,
                 "request failed: username already exists\n");
  expect_refusal(change("owner", owner_password, "11 bytes!!!"), 400, generic,
                 "request failed: password must be 12\u20131024 bytes\n");
  EXPECT_TRUE(signed_in(b));
  EXPECT_EQ(handler_tests::change_password(*store, bearer("nope"), {}).error().status, 401u);

  // Keeping the account's own name is no clash.
  EXPECT_TRUE(change("owner", owner_password, "long enough pw")());
}

TEST_F(AccountRoutes, PasswordChecksShareTheSignInLimit) {
  using std::chrono::seconds;
  // Setting a first password checks nothing, so counts nothing.
  std::uint32_t before = store->store.login_attempts;
  handler_tests::set_owner_password(*store, a);
  EXPECT_EQ(store->store.login_attempts, before);
  store->store.login_window = std::chrono::steady_clock::now();
  store->store.login_attempts = 0;
  auto guess = [&](std::string current) {
    return [=, this] {
      return handler_tests::change_password(*store, bearer(a),
                                            {.username = "owner", .current_password = current, .password = "long enough pw"});
    };
  };
  for (int i = 0; i < 29; ++i) EXPECT_EQ(guess("wrong")().error().status, 401u);
  // The 30th check is the last one of the window; after it even the right password waits,
  // and a sign-in with good credentials too.
  expect_refusal(guess("wrong"), 401, "Current password is incorrect", "");
  expect_refusal(guess(owner_password), 429, "Too many sign-in attempts; wait one minute", "");
  EXPECT_EQ(server::login_task(*store, {.server_id = store->store.config.store_id, .username = "alice",
                                        .password = alice_password, .device = "mac"})
                .error()
                .status,
            429u);
  EXPECT_TRUE(signed_in(b));

  store->store.login_window -= seconds(60);
  EXPECT_TRUE(guess(owner_password)());
  EXPECT_EQ(store->store.login_attempts, 1u);
}

TEST_F(AccountRoutes, CreateAccount) {
  model::NewAccount bob{.username = " Bob ", .display_name = " Bob B. ", .password = "bob password 1"};
  auto info = handler_tests::create_account(*store, bearer(a), bob);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->username, "bob");
  EXPECT_EQ(info->display_name, "Bob B.");
  EXPECT_FALSE(info->admin);
  EXPECT_TRUE(info->password_set);

  EXPECT_EQ(root.config_on_disk(), store->store.config);
  ASSERT_TRUE(store->store.stores.contains(info->id));
  EXPECT_EQ(store->store.stores.at(info->id).manifest.revision, 0u);
  EXPECT_EQ(store->store.stores.at(info->id).root, root.root() / "accounts" / info->id);

  auto signed_up = server::login_task(*store, {.server_id = root.server_id(), .username = "bob",
                                                .password = "bob password 1", .device = "bobs-mac"});
  ASSERT_TRUE(signed_up);
  EXPECT_EQ(signed_up->account, info);
}

TEST_F(AccountRoutes, CreateAccountRefusals) {
  auto create = [&](const std::string& token, model::NewAccount body) {
    return [=, this] { return handler_tests::create_account(*store, bearer(token), body); };
  };
  // Not an administrator: refused before the values are judged.
  expect_refusal(create(alice, {.username = "!", .display_name = "", .password = ""}), 403,
                 "Administrator access required", "");
  expect_refusal(create("nope", {}), 401, "Device is not authorised", "");
  expect_refusal(create(a, {.username = "ALICE", .display_name = "A", .password = "long enough pw"}), 400, generic,
                 "request failed: username already exists\n");
  expect_refusal(create(a, {.username = "carol", .display_name = "C", .password = "short"}), 400, generic,
                 "request failed: password must be 12\u20131024 bytes\n");
}

}  // namespace

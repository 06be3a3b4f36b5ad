// Sign-in with its shared rate limit, and sign-out.

#include "server/sign_in.h"

#include <gtest/gtest.h>

#include <set>

#include "accounts/password.h"
#include "model/core/hash.h"
#include "model/json/json.h"
#include "model/core/text.h"
#include "server/auth.h"
#include "server/commit_route.h"
#include "server_root.h"
#include "support/temp_dir.h"

namespace {

using handler_tests::bearer;
using handler_tests::ServerRoot;
using std::chrono::seconds;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The password SetUp gives alice; login calls that reuse it succeed unless a test changes
// something else.
constexpr const char* alice_password = "alice password 1";

// With start as the window's start, attempts at +1 through +30 are the 30 admissions and +31 and
// +59 are refused. At +60 a new window begins at that instant with a count of 1, so 29 more at +61
// fill it again, +119 is refused and +120 opens the next window.
TEST(SignInLimit, ThirtyPerWindowForEveryone) {
  ServerRoot root;
  auto store = root.open();
  server::Store& state = store->store;
  // Times are taken relative to whatever window the freshly opened store holds, not to the clock.
  const auto start = state.login_window;

  for (int i = 1; i <= 30; ++i) EXPECT_TRUE(server::admit_sign_in(state, start + seconds(i))) << i;
  EXPECT_FALSE(server::admit_sign_in(state, start + seconds(31)));
  EXPECT_FALSE(server::admit_sign_in(state, start + seconds(59)));
  // Refusals do not move the window: it reopens 60 s after its start, with a count of 1.
  EXPECT_EQ(state.login_window, start);
  // Exactly 60 s after the start already counts as a new window.
  EXPECT_TRUE(server::admit_sign_in(state, start + seconds(60)));
  EXPECT_EQ(state.login_window, start + seconds(60));
  EXPECT_EQ(state.login_attempts, 1u);
  // Starts at 2 because the admission at +60 was the first of this window.
  for (int i = 2; i <= 30; ++i) EXPECT_TRUE(server::admit_sign_in(state, start + seconds(61)));
  EXPECT_FALSE(server::admit_sign_in(state, start + seconds(119)));
  EXPECT_TRUE(server::admit_sign_in(state, start + seconds(120)));
}

class SignIn : public testing::Test {
 protected:
  // The account and the device are added before the store is opened, so the opened store already
  // holds both; owner keeps what add_device returns, which SignOutRemovesOnlyTheCaller later sends
  // as a bearer token.
  void SetUp() override {
    alice_id = root.add_account("alice", alice_password);
    owner = root.add_device("mac");
    store = root.open();
  }

  // Builds a Login aimed at this root's server id; the device name defaults to "new-mac".
  model::Login login(std::string username, std::string password, std::string device = "new-mac") {
    return {.server_id = root.server_id(), .username = std::move(username), .password = std::move(password),
            .device = std::move(device)};
  }

  // Runs login_task with stderr captured and checks the status, the message and the exact log
  // text, which defaults to nothing, so any unexpected output fails. It then checks that both the
  // in-memory config and the one on disk still equal the copy taken before the call: a refusal
  // must write nothing.
  void expect_refusal(const model::Login& body, unsigned status, const std::string& message,
                      const std::string& log = "") {
    auto config = store->store.config;
    CaptureStderr();
    auto answer = server::login_task(*store, body);
    EXPECT_EQ(GetCapturedStderr(), log);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, status);
    EXPECT_EQ(answer.error().message, message);
    EXPECT_EQ(store->store.config, config);
    EXPECT_EQ(root.config_on_disk(), config);
  }

  ServerRoot root;
  std::string alice_id, owner;
  std::shared_ptr<server::StoreMutex> store;
};

TEST_F(SignIn, MakesADevice) {
  // "  ALICE " still finds alice, and the invitation reports the stored name "alice", so the
  // username is trimmed and lower-cased before lookup.
  auto answer = server::login(*store, login("  ALICE ", alice_password, "abcdefghijklmnopqrstuvwxyz0123"));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.content_type, "application/json");
  auto invitation = model::json::read<model::Invitation>(answer.body);
  ASSERT_TRUE(invitation);

  EXPECT_EQ(invitation->server_id, root.server_id());
  ASSERT_TRUE(invitation->account);
  EXPECT_EQ(invitation->account->id, alice_id);
  EXPECT_EQ(invitation->account->username, "alice");
  EXPECT_TRUE(invitation->account->password_set);
  EXPECT_FALSE(invitation->account->admin);
  EXPECT_EQ(invitation->protocol, 1u);
  EXPECT_EQ(invitation->server, "https://127.0.0.1:8443");
  EXPECT_EQ(invitation->certificate, testing_support::read_file(root.root() / "certificate.pem"));
  // The invitation names alice's own store, taken from its manifest, which is distinct from the
  // server id.
  EXPECT_EQ(invitation->store_id, store->store.stores.at(alice_id).manifest.store_id);
  EXPECT_NE(invitation->store_id, root.server_id());

  // 24 characters of the name, a hyphen, 32 hex digits.
  const std::string& device = invitation->device;
  // The 30-character name keeps only its first 24 characters: 24 + 1 + 32 = 57.
  ASSERT_EQ(device.size(), 57u);
  EXPECT_EQ(device.substr(0, 25), "abcdefghijklmnopqrstuvwx-");
  EXPECT_EQ(device.find_first_not_of("0123456789abcdef", 25), std::string::npos);
  // The token is 64 lowercase hex digits, and only its hash reaches the config.
  EXPECT_EQ(invitation->token.size(), 64u);
  EXPECT_EQ(invitation->token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Only the token's hash is kept, on disk and then in memory; the token works at once.
  auto config = root.config_on_disk();
  EXPECT_EQ(config.devices.at(device), model::hash(invitation->token));
  EXPECT_EQ(config.device_accounts.at(device), alice_id);
  EXPECT_EQ(store->store.config, config);
  // auth reads the in-memory config, so passing here shows the new hash reached memory without
  // reopening the store.
  auto caller = server::auth(bearer(invitation->token), store->store);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->account, alice_id);

  // The same name again: another device with another token.
  auto again = server::login_task(*store, login("alice", alice_password, "abc"));
  ASSERT_TRUE(again);
  // "abc" is under 24 characters and kept whole: 3 + 1 + 32 = 36.
  EXPECT_EQ(again->device.size(), 36u);
  EXPECT_TRUE(again->device.starts_with("abc-"));
  EXPECT_NE(again->token, invitation->token);
}

TEST_F(SignIn, CredentialRefusals) {
  std::string id = root.server_id();
  std::string upper_id = model::ascii_upper(id);
  model::Login other_server = login("alice", alice_password);
  // The server id is compared exactly: the upper-cased id does not match and gets the generic
  // refusal.
  other_server.server_id = upper_id;
  expect_refusal(other_server, 401, "Sign-in failed");
  // At 1025 characters the password gets the generic "Sign-in failed", while 1024 at the next
  // check reaches the credential message, so longer passwords are refused before any account
  // lookup.
  expect_refusal(login("alice", std::string(1025, 'p')), 401, "Sign-in failed");

  const std::string incorrect = "Username or password is incorrect";
  expect_refusal(login("alice", std::string(1024, 'p')), 401, incorrect);
  expect_refusal(login("alice", "wrong password 1"), 401, incorrect);
  expect_refusal(login("nobody", alice_password), 401, incorrect);
  // A name that breaks the username rule is answered like an unknown user, so the reply does not
  // reveal which check failed.
  expect_refusal(login("a", alice_password), 401, incorrect);        // breaks the username rule
  expect_refusal(login("owner", ""), 401, incorrect);                // an account without password
  // A bad device name with a wrong password still gets 401, not 400: credentials are checked
  // before the device name.
  expect_refusal(login("alice", "wrong password 1", "has space"), 401, incorrect);  // credentials first

  // With good credentials, a device name with a space, an empty one or one of 65 characters fails
  // with 400 and a log line; 64 characters pass, so 64 is the largest name accepted.
  expect_refusal(login("alice", alice_password, "has space"), 400, "Request could not be applied; check server log",
                 "request failed: invalid device name\n");
  expect_refusal(login("alice", alice_password, ""), 400, "Request could not be applied; check server log",
                 "request failed: invalid device name\n");
  expect_refusal(login("alice", alice_password, std::string(65, 'd')), 400,
                 "Request could not be applied; check server log", "request failed: invalid device name\n");
  EXPECT_TRUE(server::login_task(*store, login("alice", alice_password, std::string(64, 'd'))));
}

// A wrong password for a real account needs no decoy. An unknown username creates the decoy and
// keeps it in dummy_hash, and a passwordless account reuses that same string rather than making
// another.
TEST_F(SignIn, DecoyHashMadeOnceAndOnlyWhenNeeded) {
  EXPECT_FALSE(server::login_task(*store, login("alice", "wrong password 1")));
  EXPECT_FALSE(store->store.dummy_hash);
  EXPECT_FALSE(server::login_task(*store, login("nobody", "whatever")));
  ASSERT_TRUE(store->store.dummy_hash);
  std::string decoy = *store->store.dummy_hash;
  EXPECT_TRUE(decoy.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_FALSE(server::login_task(*store, login("owner", "whatever")));
  EXPECT_EQ(store->store.dummy_hash, decoy);
}

TEST_F(SignIn, RateLimitCountsEveryAttempt) {
  // Refusals that cost no hashing fill the window; then even good credentials wait.
  model::Login wrong = login("alice", alice_password);
  // A foreign server id is refused without hashing, yet each of the 30 refusals still counts
  // against the shared window.
  wrong.server_id = "other";
  for (int i = 0; i < 30; ++i) EXPECT_EQ(server::login_task(*store, wrong).error().status, 401u);
  expect_refusal(login("alice", alice_password), 429, "Too many sign-in attempts; wait one minute");
  // Moving the window start back 60 s makes the next attempt open a new window, which is why the
  // count is 1 afterwards.
  store->store.login_window -= seconds(60);
  EXPECT_TRUE(server::login_task(*store, login("alice", alice_password)));
  EXPECT_EQ(store->store.login_attempts, 1u);
}

TEST_F(SignIn, DeviceLimit) {
  // 127 devices are written straight into the in-memory config. One sign-in makes 128, and the
  // next is refused with "device limit reached".
  for (int i = 0; i < 127; ++i) {
    std::string device = "d" + std::to_string(i);
    store->store.config.devices[device] = model::hash(device);
    store->store.config.device_accounts[device] = alice_id;
  }
  EXPECT_EQ(server::account_device_count(store->store.config.device_accounts, alice_id), 127u);
  EXPECT_TRUE(server::login_task(*store, login("alice", alice_password)));
  EXPECT_EQ(server::account_device_count(store->store.config.device_accounts, alice_id), 128u);
  expect_refusal(login("alice", alice_password), 400, "Request could not be applied; check server log",
                 "request failed: device limit reached\n");
}

// The certificate is renamed so the error comes from reading it; the log carries the system's text
// for the missing file, and neither config changes.
TEST_F(SignIn, MissingCertificateChangesNothing) {
  // The invitation carries the certificate: without it sign-in fails before any write.
  auto config = store->store.config;
  std::filesystem::rename(root.root() / "certificate.pem", root.root() / "certificate.saved");
  CaptureStderr();
  auto answer = server::login_task(*store, login("alice", alice_password));
  std::string err = GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status, 400u);
  EXPECT_EQ(err, "request failed: No such file or directory\n");
  EXPECT_EQ(store->store.config, config);
  EXPECT_EQ(root.config_on_disk(), config);
}

// Signing out with the first token removes only that device from both maps, on disk and in memory,
// and keeps the account. That token then gets 401 for both a manifest and another sign-out, while
// the second device and owner still get 200.
TEST_F(SignIn, SignOutRemovesOnlyTheCaller) {
  auto first = server::login_task(*store, login("alice", alice_password, "one"));
  auto second = server::login_task(*store, login("alice", alice_password, "two"));
  ASSERT_TRUE(first && second);

  auto answer = handler_tests::logout(*store, bearer(first->token));
  EXPECT_EQ(answer.status, 204u);
  EXPECT_TRUE(answer.body.empty());
  auto config = root.config_on_disk();
  EXPECT_FALSE(config.devices.contains(first->device));
  EXPECT_FALSE(config.device_accounts.contains(first->device));
  EXPECT_TRUE(config.accounts.contains(alice_id));
  EXPECT_EQ(store->store.config, config);

  auto refused = handler_tests::manifest(*store, bearer(first->token));
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, "Device is not authorised");
  EXPECT_EQ(handler_tests::logout(*store, bearer(first->token)).status, 401u);
  EXPECT_EQ(handler_tests::manifest(*store, bearer(second->token)).status, 200u);
  EXPECT_EQ(handler_tests::manifest(*store, bearer(owner)).status, 200u);
}

}  // namespace

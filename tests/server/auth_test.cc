// Device authentication from the authorization header.

#include "server/auth.h"

#include <gtest/gtest.h>

#include "server_root.h"

namespace {

using handler_tests::bearer;
using handler_tests::ServerRoot;

// Each case feeds its headers to bearer_token in order and expects the token, an empty string
// meaning none. The header name matches in any case, but the scheme only as Bearer followed by one
// space, and the rest is kept untrimmed. A tab passes, while a byte such as 0x01 or 0x80 refuses
// the whole value. Only the first authorization header is looked at.
TEST(BearerToken, HeaderForms) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token;
  } cases[] = {
      {"plain", {{"Authorization", "Bearer abc"}}, "abc"},
      {"name in any case", {{"AUTHORIZATION", "Bearer abc"}}, "abc"},
      {"nothing trimmed", {{"authorization", "Bearer  abc "}}, " abc "},
      {"tab allowed", {{"authorization", "Bearer a\tb"}}, "a\tb"},
      {"first header counts", {{"authorization", "Basic x"}, {"authorization", "Bearer abc"}}, ""},
      {"no header", {}, ""},
      {"lower-case scheme", {{"authorization", "bearer abc"}}, ""},
      {"scheme alone", {{"authorization", "Bearer"}}, ""},
      {"other scheme", {{"authorization", "Basic abc"}}, ""},
      {"byte outside visible ASCII", {{"authorization", "Bearer ab\x80"}}, ""},
      {"control character", {{"authorization", "Bearer ab\x01"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server::Headers headers;
    // Headers are added in the case's order, so the Basic header stands first in the first-header
    // case.
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(server::bearer_token(headers), c.token);
  }
}

// The device added without an account resolves to the owner account, while the one linked to alice
// resolves to whatever config.device_accounts holds for it.
TEST(Auth, FindsTheDeviceAndItsAccount) {
  ServerRoot root;
  root.add_account("alice", "alice password 1");
  std::string owner = root.add_device("mac");
  std::string alice = root.add_device("laptop", "alice");
  auto store = root.open();
  const server::Store& state = store->store;

  auto caller = server::auth(bearer(owner), state);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->device, "mac");
  EXPECT_EQ(caller->account, "owner");
  caller = server::auth(bearer(alice), state);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->device, "laptop");
  EXPECT_EQ(caller->account, state.config.device_accounts.at("laptop"));
  EXPECT_NE(caller->account, "owner");
}

// Every refused header gives 401 with the same message: no header, an unknown token, the token
// padded with a space, or the value config.devices keeps for the device instead of the token
// itself.
TEST(Auth, Refusals) {
  ServerRoot root;
  std::string token = root.add_device("mac");
  auto store = root.open();
  server::Store& state = store->store;

  struct Case {
    const char* label;
    server::Headers headers;
  } refused[] = {
      {"no header", {}},
      {"wrong token", bearer(std::string(64, '0'))},
      {"token with a trailing space", bearer(token + " ")},
      {"hash instead of token", bearer(state.config.devices.at("mac"))},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    auto caller = server::auth(c.headers, state);
    ASSERT_FALSE(caller);
    EXPECT_EQ(caller.error().status, 401u);
    EXPECT_EQ(caller.error().message, "Device is not authorised");
  }
  server::Headers lower;
  lower.add("authorization", "bearer " + token);
  EXPECT_FALSE(server::auth(lower, state));

  // A device whose account link, account or store went missing.
  auto unavailable = [&] {
    auto caller = server::auth(bearer(token), state);
    ASSERT_FALSE(caller);
    EXPECT_EQ(caller.error().status, 401u);
    EXPECT_EQ(caller.error().message, "Device account is unavailable");
  };
  // The three removals build on each other. Each call still finds the token known but the path to
  // its account broken, which gives its own message rather than the unknown-token one.
  state.stores.erase("owner");
  unavailable();
  state.config.accounts.erase("owner");
  unavailable();
  state.config.device_accounts.clear();
  unavailable();
}

}  // namespace

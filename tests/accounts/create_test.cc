// Account roots and account creation.

#include "accounts/create.h"

#include <gtest/gtest.h>

#include "accounts/password.h"
#include "model/json_file.h"
#include "support/temp_dir.h"

namespace {

using testing_support::file_mode;
using testing_support::TempDir;

// account_root maps "owner" to the root itself. Each accepted UUID spelling (hyphenated, capitals,
// 32 digits, braces, urn) is joined under accounts/ exactly as given. "Owner", empty, "..",
// relative paths and a UUID with a tail are refused with "invalid account ID" and a cause beneath
// it.
TEST(AccountRoot, OwnerIsTheRootAndOthersAreUuidsUnderAccounts) {
  const std::filesystem::path root = "/srv/verrow";
  struct Case {
    const char* label;
    std::string id;
    std::string expected;  // empty: refused
  } cases[] = {
      {"owner", "owner", "/srv/verrow"},
      {"hyphenated lowercase", "0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b",
       "/srv/verrow/accounts/0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b"},
      {"capitals keep their name", "0B5C6F4E-2F7A-4D8E-9C1B-3A2D1E0F9A8B",
       "/srv/verrow/accounts/0B5C6F4E-2F7A-4D8E-9C1B-3A2D1E0F9A8B"},
      {"32 hex digits", "0b5c6f4e2f7a4d8e9c1b3a2d1e0f9a8b", "/srv/verrow/accounts/0b5c6f4e2f7a4d8e9c1b3a2d1e0f9a8b"},
      {"braces", "{0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b}",
       "/srv/verrow/accounts/{0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b}"},
      {"urn", "urn:uuid:0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b",
       "/srv/verrow/accounts/urn:uuid:0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b"},
      {"Owner is not the owner", "Owner", ""},
      {"empty", "", ""},
      {"parent directory", "..", ""},
      {"path", "../../etc", ""},
      {"uuid with a tail", "0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = accounts::account_root(root, c.id);
    if (c.expected.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().message(), "invalid account ID");
      EXPECT_NE(dir.error().cause(), nullptr);
    } else {
      ASSERT_TRUE(dir) << dir.error().chain();
      EXPECT_EQ(*dir, c.expected);
    }
  }
}

// A current-form config (protocol 2, account_schema 1) holding only the admin owner, as migration
// leaves it.
accounts::ServerConfig current_config() {
  accounts::ServerConfig config;
  config.protocol = 2;
  config.store_id = "server-id";
  config.account_schema = 1;
  config.accounts.emplace("owner", accounts::Account{.id = "owner", .username = "owner", .display_name = "Owner",
                                                     .password_hash = std::nullopt, .admin = true});
  return config;
}

// create trims and lower-cases the username, trims the display name and hashes the password. It
// adds the account under a new id and lays out its store: accounts/, the account directory, chunks
// and history with mode 0700, and an empty manifest with mode 0600 at revision 0.
TEST(CreateAccount, MakesTheStoreAndAddsTheAccount) {
  TempDir root;
  auto config = current_config();
  auto info = accounts::create(root.path(), config,
                               {.username = "  Alice_01 ", .display_name = "  Alice Ström ", .password = "long enough pw"});
  ASSERT_TRUE(info) << info.error().chain();
  EXPECT_EQ(info->username, "alice_01");
  EXPECT_EQ(info->display_name, "Alice Ström");
  EXPECT_FALSE(info->admin);
  EXPECT_TRUE(info->password_set);

  ASSERT_EQ(config.accounts.size(), 2u);
  const auto& account = config.accounts.at(info->id);
  EXPECT_EQ(account.id, info->id);
  EXPECT_EQ(account.info(), *info);
  ASSERT_TRUE(account.password_hash);
  EXPECT_TRUE(accounts::verify_password("long enough pw", *account.password_hash));

  auto dir = root / "accounts" / info->id;
  EXPECT_EQ(file_mode(root / "accounts"), 0700u);
  EXPECT_EQ(file_mode(dir), 0700u);
  EXPECT_EQ(file_mode(dir / "chunks"), 0700u);
  EXPECT_EQ(file_mode(dir / "history"), 0700u);
  EXPECT_EQ(file_mode(dir / "manifest.json"), 0600u);
  auto manifest = model::read_json<model::Manifest>(dir / "manifest.json");
  ASSERT_TRUE(manifest) << manifest.error().chain();
  EXPECT_EQ(manifest->protocol, 1u);
  EXPECT_EQ(manifest->revision, 0u);
  EXPECT_TRUE(manifest->files.empty());
  // The manifest gets its own 36-character store id, not the account id.
  EXPECT_EQ(manifest->store_id.size(), 36u);
  EXPECT_NE(manifest->store_id, info->id);
  EXPECT_EQ(info->id.size(), 36u);
  // In a hyphenated UUID, index 14 is the version digit (8 digits, a hyphen, 4 digits, a hyphen),
  // so it is '4' for version 4.
  EXPECT_EQ(info->id[14], '4') << "version-4 UUID";
}

// Each request breaks several rules, so its message shows which rule is checked first: username
// form, then a duplicate (" BOB " normalises to the existing "bob"), then display name, then
// password length. The config must be unchanged after each refusal.
TEST(CreateAccount, RefusalsInOrderLeaveConfigUnchanged) {
  TempDir root;
  auto config = current_config();
  ASSERT_TRUE(accounts::create(root.path(), config, {.username = "bob", .display_name = "Bob", .password = "long enough pw"}));

  struct Case {
    const char* label;
    model::NewAccount request;
    std::string message;
  } cases[] = {
      {"username rule first", {.username = "b", .display_name = "", .password = ""},
       "username must be 2\u201348 letters, numbers, hyphens or underscores"},
      {"duplicate after normalisation", {.username = " BOB ", .display_name = "", .password = ""},
       "username already exists"},
      {"display name before password", {.username = "carol", .display_name = " \t ", .password = ""},
       "invalid display name"},
      {"password", {.username = "carol", .display_name = "Carol", .password = "short"},
       "password must be 12\u20131024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = config;
    auto info = accounts::create(root.path(), config, c.request);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), c.message);
    EXPECT_EQ(config, before);
  }
}

// The owner plus 127 added makes 128 accounts, the limit. A new name gets "account limit reached",
// but "User7" normalises to the taken "user7" and reports the duplicate instead. After one account
// is removed, creation succeeds again.
TEST(CreateAccount, LimitOf128WithDuplicateReportedFirst) {
  TempDir root;
  auto config = current_config();
  for (int i = 1; i < 128; ++i) {
    std::string id = "account-" + std::to_string(i);
    config.accounts.emplace(id, accounts::Account{.id = id, .username = "user" + std::to_string(i),
                                                  .display_name = "U", .password_hash = std::nullopt, .admin = false});
  }
  ASSERT_EQ(config.accounts.size(), 128u);
  auto full = accounts::create(root.path(), config, {.username = "newcomer", .display_name = "N", .password = "long enough pw"});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "account limit reached");
  auto taken = accounts::create(root.path(), config, {.username = "User7", .display_name = "N", .password = "long enough pw"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "username already exists");
  // Neither refusal created the accounts directory.
  EXPECT_FALSE(std::filesystem::exists(root / "accounts"));

  config.accounts.erase("account-1");
  EXPECT_TRUE(accounts::create(root.path(), config, {.username = "newcomer", .display_name = "N", .password = "long enough pw"}));
}

}  // namespace

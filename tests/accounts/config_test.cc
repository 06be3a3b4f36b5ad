// Loading server.json and the one-time migration from the legacy single-owner form.

#include "accounts/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Gives the inode number, or 0 if stat fails. A file replaced by another gets a different inode,
// so equal numbers before and after a load show that neither file was replaced.
ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Protocol-1 form in compact JSON with two devices and none of the account keys, which the load
// fills with defaults.
const std::string legacy_two_devices =
    R"({"protocol":1,"listen":"192.168.1.20:8443","store_id":"5f0c4a4e-8d1e-4c1a-9e59-2b8c1b0f7a10",)"
    R"("devices":{"mini":"aaaa","air":"bbbb"}})";

// The backup is the legacy config as parsed and written back pretty, not the bytes on disk: the
// absent keys appear with their defaults (account_schema 0, empty maps) and devices are in byte
// order, air before mini.
const std::string legacy_pretty =
    "{\n"
    "  \"protocol\": 1,\n"
    "  \"listen\": \"192.168.1.20:8443\",\n"
    "  \"store_id\": \"5f0c4a4e-8d1e-4c1a-9e59-2b8c1b0f7a10\",\n"
    "  \"devices\": {\n"
    "    \"air\": \"bbbb\",\n"
    "    \"mini\": \"aaaa\"\n"
    "  },\n"
    "  \"account_schema\": 0,\n"
    "  \"accounts\": {},\n"
    "  \"device_accounts\": {}\n"
    "}";

// After migration: protocol 2, account_schema 1, a single admin account "owner" with no password
// hash, and each device linked to it.
const std::string migrated_pretty =
    "{\n"
    "  \"protocol\": 2,\n"
    "  \"listen\": \"192.168.1.20:8443\",\n"
    "  \"store_id\": \"5f0c4a4e-8d1e-4c1a-9e59-2b8c1b0f7a10\",\n"
    "  \"devices\": {\n"
    "    \"air\": \"bbbb\",\n"
    "    \"mini\": \"aaaa\"\n"
    "  },\n"
    "  \"account_schema\": 1,\n"
    "  \"accounts\": {\n"
    "    \"owner\": {\n"
    "      \"id\": \"owner\",\n"
    "      \"username\": \"owner\",\n"
    "      \"display_name\": \"Owner\",\n"
    "      \"password_hash\": null,\n"
    "      \"admin\": true\n"
    "    }\n"
    "  },\n"
    "  \"device_accounts\": {\n"
    "    \"air\": \"owner\",\n"
    "    \"mini\": \"owner\"\n"
    "  }\n"
    "}";

// The first load migrates and writes the backup and the new config, both with mode 0600. The
// second load finds the current form and must leave both files as they are.
TEST(LoadConfig, MigratesLegacyOnceAndKeepsTheBackup) {
  TempDir root;
  write_file(root / "server.json", legacy_two_devices);

  auto config = accounts::load_config(root.path());
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->protocol, 2u);
  EXPECT_EQ(config->account_schema, 1u);
  ASSERT_EQ(config->accounts.size(), 1u);
  const auto& owner = config->accounts.at("owner");
  EXPECT_EQ(owner, (accounts::Account{.id = "owner", .username = "owner", .display_name = "Owner",
                                      .password_hash = std::nullopt, .admin = true}));
  EXPECT_EQ(config->device_accounts, (std::map<std::string, std::string>{{"air", "owner"}, {"mini", "owner"}}));

  EXPECT_EQ(read_file(root / "server-before-accounts.json"), legacy_pretty);
  EXPECT_EQ(read_file(root / "server.json"), migrated_pretty);
  EXPECT_EQ(testing_support::file_mode(root / "server.json"), 0600u);
  EXPECT_EQ(testing_support::file_mode(root / "server-before-accounts.json"), 0600u);

  // Loading again: already current, nothing is written.
  ino_t config_inode = inode(root / "server.json");
  ino_t backup_inode = inode(root / "server-before-accounts.json");
  auto again = accounts::load_config(root.path());
  ASSERT_TRUE(again);
  // The reloaded config equals the one the migration returned.
  EXPECT_EQ(*again, *config);
  EXPECT_EQ(inode(root / "server.json"), config_inode);
  EXPECT_EQ(inode(root / "server-before-accounts.json"), backup_inode);
  EXPECT_EQ(read_file(root / "server-before-accounts.json"), legacy_pretty);
}

// A backup that is already there is kept byte for byte, while server.json is still migrated.
TEST(LoadConfig, ExistingBackupIsNeverReplaced) {
  TempDir root;
  write_file(root / "server-before-accounts.json", "an older backup");
  write_file(root / "server.json", legacy_two_devices);
  ASSERT_TRUE(accounts::load_config(root.path()));
  EXPECT_EQ(read_file(root / "server-before-accounts.json"), "an older backup");
  EXPECT_EQ(read_file(root / "server.json"), migrated_pretty);
}

// Each config is refused with its own message, server.json keeps its input bytes and no backup
// appears. An account_schema above 1 is refused before the protocol is looked at. Protocol 1 with
// schema 1 is a mismatch. The four-element array leaves the schema at 0 with protocol 2. A legacy
// form that already carries accounts or device links is inconsistent.
TEST(LoadConfig, RefusalsWriteNothing) {
  struct Case {
    const char* label;
    std::string config;
    std::string message;
  } cases[] = {
      {"account schema 2", R"({"protocol":2,"listen":"127.0.0.1:1","store_id":"s","devices":{},"account_schema":2})",
       "unsupported account schema"},
      {"account schema above 1 checked before the protocol",
       R"({"protocol":9,"listen":"127.0.0.1:1","store_id":"s","devices":{},"account_schema":7})",
       "unsupported account schema"},
      {"protocol 1 with account schema 1",
       R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{},"account_schema":1})",
       "invalid account config version"},
      {"protocol 2 with account schema 0, four-element array", R"([2,"127.0.0.1:1","s",{}])",
       "unsupported legacy config version"},
      {"legacy with an account",
       R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{},)"
       R"("accounts":{"owner":{"id":"owner","username":"owner","display_name":"Owner","admin":true}}})",
       "inconsistent legacy account configuration"},
      {"legacy with a device link",
       R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{"d":"h"},"device_accounts":{"d":"owner"}})",
       "inconsistent legacy account configuration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    write_file(root / "server.json", c.config);
    auto config = accounts::load_config(root.path());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.message);
    EXPECT_EQ(read_file(root / "server.json"), c.config);
    EXPECT_FALSE(std::filesystem::exists(root / "server-before-accounts.json"));
  }
}

// Read errors come back unwrapped. A missing file keeps ENOENT as its OS error. A parse error has
// "invalid <path>" on top and the parser's message as its one cause.
TEST(LoadConfig, ReadErrorsPassUnchanged) {
  TempDir root;
  auto missing = accounts::load_config(root.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);

  write_file(root / "server.json", R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{},"devices":{}})");
  auto duplicate = accounts::load_config(root.path());
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "invalid " + (root / "server.json").string());
  EXPECT_EQ(duplicate.error().causes(), std::vector<std::string>{"duplicate field `devices` at line 1 column 75"});
  EXPECT_FALSE(std::filesystem::exists(root / "server-before-accounts.json"));
}

// migrate reports whether it changed anything. A current config gives false and is left equal,
// even though its device link names an account "x" that is not in accounts.
TEST(Migrate, CurrentFormIsLeftAlone) {
  accounts::ServerConfig config;
  config.protocol = 2;
  config.store_id = "s";
  config.devices = {{"d", "h"}};
  config.account_schema = 1;
  config.device_accounts = {{"d", "x"}};
  const auto before = config;
  auto changed = accounts::migrate(config);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(config, before);
}

// A legacy config with no devices still gets the owner account, and device_accounts stays empty.
TEST(Migrate, LegacyWithoutDevices) {
  accounts::ServerConfig config;
  config.protocol = 1;
  config.store_id = "s";
  auto changed = accounts::migrate(config);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(config.accounts.count("owner"), 1u);
  EXPECT_TRUE(config.device_accounts.empty());
}

}  // namespace

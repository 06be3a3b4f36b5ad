// account-add and server-profile on a server root, offline.

#include "accounts/offline.h"

#include <gtest/gtest.h>

#include "accounts/password.h"
#include "accounts/records.h"
#include "model/json_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::file_mode;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A fixed store id, so that the manifest and the exported profile can be compared as exact text.
const std::string server_id = "5f0c4a4e-8d1e-4c1a-9e59-2b8c1b0f7a10";
const std::string legacy_config = R"({"protocol":1,"listen":"[fd00::7]:8443","store_id":")" + server_id +
                                  R"(","devices":{},"account_schema":0,"accounts":{},"device_accounts":{}})";
const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// A server root as server-init leaves it, with a stand-in certificate.
void legacy_root(const std::filesystem::path& root) {
  // Writes the files and directories of an initialized root: server config, an empty manifest at
  // revision 0, a certificate, and empty chunks and history directories.
  write_file(root / "server.json", legacy_config);
  write_file(root / "manifest.json", R"({"protocol":1,"store_id":")" + server_id + R"(","revision":0,"files":{}})");
  write_file(root / "certificate.pem", certificate);
  std::filesystem::create_directories(root / "chunks");
  std::filesystem::create_directories(root / "history");
}

TEST(AddOffline, MigratesThenAddsTheAccount) {
  TempDir dir;
  auto root = dir / "root";
  legacy_root(root);
  // The username is given as "Alice" but comes back as "alice", so it is stored lowercased. This
  // is also why the later "alice" counts as a duplicate.
  auto info = accounts::add_offline(root, {.username = "Alice", .display_name = "Alice", .password = "long enough pw"});
  ASSERT_TRUE(info) << info.error().chain();
  EXPECT_EQ(info->username, "alice");
  EXPECT_FALSE(info->admin);
  EXPECT_TRUE(info->password_set);

  // The old config is kept, but rewritten with two-space indentation: "{", a newline and two
  // spaces take 4 bytes, so "protocol" starts at offset 4, not at offset 1 as in the compact
  // legacy_config.
  EXPECT_EQ(read_file(root / "server-before-accounts.json").find("\"protocol\": 1"), 4u);
  auto config = model::read_json<accounts::ServerConfig>(root / "server.json");
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->protocol, 2u);
  // Migration adds an "owner" account, so after the add there are two: owner and the new user.
  ASSERT_EQ(config->accounts.size(), 2u);
  EXPECT_TRUE(config->accounts.contains("owner"));
  EXPECT_EQ(config->accounts.at(info->id).info(), *info);
  EXPECT_TRUE(accounts::verify_password("long enough pw", *config->accounts.at(info->id).password_hash));

  std::string text = read_file(root / "server.json");
  // server.json ends without a newline. Only a hash of the password is stored, and verify_password
  // accepts it above.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("long enough pw"), std::string::npos);
  EXPECT_EQ(file_mode(root / "server.json"), 0600u);
  EXPECT_EQ(file_mode(root / "server.lock"), 0600u);
  EXPECT_EQ(file_mode(root / "accounts"), 0700u);
  EXPECT_EQ(file_mode(root / "accounts" / info->id / "manifest.json"), 0600u);

  // Calling again on the already-migrated root refuses the same lowercased name.
  auto duplicate = accounts::add_offline(root, {.username = "alice", .display_name = "A", .password = "long enough pw"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "username already exists");
}

TEST(AddOffline, AFailedCreationKeepsTheMigration) {
  TempDir dir;
  legacy_root(dir.path());
  // The five-byte password is refused only after migration has run, and the migration is not
  // rolled back: protocol 2 remains with only the owner account.
  auto info = accounts::add_offline(dir.path(), {.username = "alice", .display_name = "A", .password = "short"});
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "password must be 12\u20131024 bytes");
  auto config = model::read_json<accounts::ServerConfig>(dir / "server.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->protocol, 2u);
  EXPECT_EQ(config->accounts.size(), 1u);
}

TEST(ExportProfile, WritesTheProfileOfAnUnservedRoot) {
  TempDir dir;
  auto root = dir / "root";
  legacy_root(root);
  ASSERT_TRUE(accounts::export_profile(root, dir / "profile.json"));
  EXPECT_EQ(read_file(dir / "profile.json"),
            "{\n"
            "  \"protocol\": 1,\n"
            "  \"server\": \"https://[fd00::7]:8443\",\n"
            "  \"certificate\": \"-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n\",\n"
            "  \"server_id\": \"" + server_id + "\"\n"
            "}");
  EXPECT_EQ(file_mode(dir / "profile.json"), 0600u);
  // Exporting reads the root as it is: protocol 1 stays on disk and no lock file is created.
  EXPECT_EQ(read_file(root / "server.json"), legacy_config) << "not migrated";
  EXPECT_FALSE(std::filesystem::exists(root / "server.lock")) << "takes no lock";
}

TEST(ExportProfile, Refusals) {
  TempDir dir;
  legacy_root(dir / "root");
  write_file(dir / "taken", "keep me");
  // An existing output is refused and its contents are left as they were.
  auto taken = accounts::export_profile(dir / "root", dir / "taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "output already exists");
  EXPECT_EQ(read_file(dir / "taken"), "keep me");

  // A symbolic link to an existing file counts as existing; so does a directory.
  std::filesystem::create_symlink(dir / "taken", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  // Both the link to an existing file and the directory are refused with the same message.
  for (const char* name : {"link", "folder"}) {
    SCOPED_TRACE(name);
    auto refused = accounts::export_profile(dir / "root", dir / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "output already exists");
  }

  // Without the certificate the export fails with the OS error ENOENT and leaves no partial
  // profile.json behind.
  std::filesystem::remove(dir / "root" / "certificate.pem");
  auto no_certificate = accounts::export_profile(dir / "root", dir / "profile.json");
  ASSERT_FALSE(no_certificate);
  EXPECT_EQ(no_certificate.error().os_error(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "profile.json"));
}

}  // namespace

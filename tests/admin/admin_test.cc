// server-init, store loading and offline device administration.

#include "server/devices.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "accounts/offline.h"
#include "accounts/records.h"
#include "model/core/hash.h"
#include "model/json_file.h"
#include "server/init.h"
#include "server/store.h"
#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::file_mode;
using testing_support::read_file;
using testing_support::snapshot;
using testing_support::TempDir;
using testing_support::write_file;

model::SocketAddress address(const char* text) { return *model::SocketAddress::parse(text); }

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

accounts::ServerConfig config_of(const std::filesystem::path& root) {
  auto config = model::read_json<accounts::ServerConfig>(root / "server.json");
  EXPECT_TRUE(config) << config.error().chain();
  return config ? *config : accounts::ServerConfig{};
}

// The IP addresses of the certificate's subject alternative names, as text.
std::vector<std::string> certificate_ips(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  std::vector<std::string> ips;
  if (!cert) return ips;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_IPADD) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int family = name->d.iPAddress->length == 16 ? AF_INET6 : AF_INET;
    inet_ntop(family, name->d.iPAddress->data, text, sizeof text);
    ips.emplace_back(text);
  }
  GENERAL_NAMES_free(names);
  return ips;
}

TEST(ServerInit, MakesALegacyRoot) {
  TempDir dir;
  auto root = dir / "a" / "root";
  ASSERT_TRUE(server::init(root, address("192.168.1.20:8443")));

  auto config = config_of(root);
  EXPECT_EQ(read_file(root / "server.json"),
            "{\n"
            "  \"protocol\": 1,\n"
            "  \"listen\": \"192.168.1.20:8443\",\n"
            "  \"store_id\": \"" + config.store_id + "\",\n"
            "  \"devices\": {},\n"
            "  \"account_schema\": 0,\n"
            "  \"accounts\": {},\n"
            "  \"device_accounts\": {}\n"
            "}");
  EXPECT_EQ(config.store_id.size(), 36u);
  auto manifest = model::read_json<model::Manifest>(root / "manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, (model::Manifest{.protocol = 1, .store_id = config.store_id, .revision = 0, .files = {}}));

  EXPECT_EQ(certificate_ips(read_file(root / "certificate.pem")), std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(read_file(root / "key.pem").rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  for (const char* d : {"", "chunks", "history"}) EXPECT_EQ(file_mode(root / d), 0700u) << d;
  for (const char* f : {"server.json", "manifest.json", "certificate.pem", "key.pem"}) EXPECT_EQ(file_mode(root / f), 0600u) << f;
  EXPECT_FALSE(std::filesystem::exists(root / "server.lock")) << "takes no lock";
  EXPECT_FALSE(std::filesystem::exists(root / "accounts"));
}

TEST(ServerInit, ListenAddressMustBePrivate) {
  struct Case {
    const char* listen;
    bool accepted;
  } cases[] = {
      {"127.0.0.1:8443", true},    {"10.1.2.3:1", true},       {"172.16.0.1:8443", true},
      {"172.31.0.1:8443", true},   {"169.254.9.9:8443", true}, {"192.168.1.20:0", true},
      {"[::1]:8443", true},        {"[fd00::1]:8443", true},   {"[fc00::1]:8443", true},
      {"[fe80::1]:8443", true},    {"[febf::1]:8443", true},   {"0.0.0.0:8443", false},
      {"8.8.8.8:8443", false},     {"172.32.0.1:8443", false}, {"172.15.255.255:8443", false},
      {"192.169.0.1:8443", false}, {"169.255.0.1:8443", false}, {"11.0.0.1:8443", false},
      {"[::]:8443", false},        {"[2001:db8::1]:8443", false}, {"[fec0::1]:8443", false},
      {"[::ffff:192.168.1.20]:8443", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    TempDir dir;
    auto result = server::init(dir / "root", address(c.listen));
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().chain();
      EXPECT_EQ(certificate_ips(read_file(dir / "root" / "certificate.pem")).size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "bind to an explicit private LAN address");
      EXPECT_FALSE(std::filesystem::exists(dir / "root")) << "nothing created";
    }
  }
}

TEST(ServerInit, RefusesAnInitialisedRoot) {
  TempDir dir;
  ASSERT_TRUE(server::init(dir.path(), address("127.0.0.1:8443")));
  auto before = snapshot(dir.path());
  auto again = server::init(dir.path(), address("127.0.0.1:9000"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "server already initialised");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(ServerInit, RepeatsAfterAnInterruptedRun) {
  TempDir dir;
  // A run that stopped before server.json: the certificate and manifest are made anew.
  std::filesystem::create_directories(dir / "chunks");
  write_file(dir / "certificate.pem", "stale");
  write_file(dir / "manifest.json", "stale");
  ASSERT_TRUE(server::init(dir.path(), address("10.0.0.2:8443")));
  EXPECT_EQ(certificate_ips(read_file(dir / "certificate.pem")), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(file_mode(dir.path()), 0700u);
}

std::string manifest_with(const std::string& files) {
  return R"({"protocol":1,"store_id":"s","revision":3,"files":{)" + files + "}}";
}
std::string live_entry(const std::string& path) {
  return "\"" + path + R"(":{"revision":1,"content":{"hash":")" + std::string(64, 'a') +
         R"(","size":0,"chunks":[]},"device":"d","time":1})";
}
std::string deleted_entry(const std::string& path) {
  return "\"" + path + R"(":{"revision":2,"content":null,"device":"d","time":2})";
}

TEST(LoadStore, ReadsAndChecksTheManifest) {
  TempDir root;
  write_file(root / "manifest.json", manifest_with(live_entry("Notes.txt") + "," + deleted_entry("notes.txt")));
  auto owner = server::load_store(root.path(), "owner");
  ASSERT_TRUE(owner) << owner.error().chain();
  EXPECT_EQ(owner->root, root.path());
  EXPECT_EQ(owner->manifest.revision, 3u);
  EXPECT_EQ(owner->manifest.files.size(), 2u) << "a deleted entry does not collide";

  const std::string id = "0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b";
  write_file(root / "accounts" / id / "manifest.json", manifest_with(""));
  auto account = server::load_store(root.path(), id);
  ASSERT_TRUE(account) << account.error().chain();
  EXPECT_EQ(account->root, root / "accounts" / id);

  write_file(root / "manifest.json", manifest_with(live_entry("Notes.txt") + "," + live_entry("notes.txt")));
  auto collision = server::load_store(root.path(), "owner");
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().message(), "case or Unicode filename collision: Notes.txt and notes.txt");

  write_file(root / "manifest.json", manifest_with(live_entry("../up")));
  EXPECT_FALSE(server::load_store(root.path(), "owner")) << "an invalid live path";

  write_file(root / "manifest.json", R"({"protocol":2,"store_id":"s","revision":0,"files":{}})");
  auto protocol = server::load_store(root.path(), "owner");
  ASSERT_FALSE(protocol);
  EXPECT_EQ(protocol.error().message(), "unsupported store protocol");

  auto bad_id = server::load_store(root.path(), "Owner");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message(), "invalid account ID");

  auto missing = server::load_store(root.path(), "1b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

class DeviceAdmin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server::init(root(), address("192.168.1.20:8443"))); }
  std::filesystem::path root() const { return dir_ / "root"; }
  std::filesystem::path out(const std::string& name) const { return dir_ / name; }
  model::Invitation invitation(const std::string& name) const {
    auto read = model::read_json<model::Invitation>(out(name));
    EXPECT_TRUE(read) << read.error().chain();
    return read ? *read : model::Invitation{};
  }
  TempDir dir_;
};

TEST_F(DeviceAdmin, OwnerDeviceOnAFreshRoot) {
  const std::string server_id = config_of(root()).store_id;
  ASSERT_TRUE(server::add_device_for(root(), "mini", std::nullopt, out("mini.json")));

  EXPECT_TRUE(std::filesystem::exists(root() / "server-before-accounts.json")) << "migrated";
  auto config = config_of(root());
  EXPECT_EQ(config.protocol, 2u);
  EXPECT_EQ(config.device_accounts, (std::map<std::string, std::string>{{"mini", "owner"}}));

  auto inv = invitation("mini.json");
  EXPECT_EQ(inv.account, (model::AccountInfo{.id = "owner", .username = "owner", .display_name = "Owner",
                                             .admin = true, .password_set = false}));
  EXPECT_EQ(inv.server_id, server_id);
  EXPECT_EQ(inv.store_id, server_id);
  EXPECT_EQ(inv.protocol, 1u);
  EXPECT_EQ(inv.server, "https://192.168.1.20:8443");
  EXPECT_EQ(inv.certificate, read_file(root() / "certificate.pem"));
  EXPECT_EQ(inv.device, "mini");

  // The token: 64 lowercase hex characters; server.json keeps the hash of that text only.
  ASSERT_EQ(inv.token.size(), 64u);
  EXPECT_EQ(inv.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(config.devices.at("mini"), model::hash(inv.token));
  EXPECT_EQ(read_file(root() / "server.json").find(inv.token), std::string::npos);

  EXPECT_EQ(file_mode(out("mini.json")), 0600u);
  EXPECT_EQ(file_mode(root() / "server.json"), 0600u);
  EXPECT_EQ(file_mode(root() / "server.lock"), 0600u);
  EXPECT_NE(read_file(out("mini.json")).back(), '\n');
}

TEST_F(DeviceAdmin, DeviceForANamedAccount) {
  auto alice = accounts::add_offline(root(), {.username = "Alice", .display_name = "Alice", .password = "long enough pw"});
  ASSERT_TRUE(alice) << alice.error().chain();
  auto case_differs = server::add_device_for(root(), "air", "Alice", out("air.json"));
  ASSERT_FALSE(case_differs);
  EXPECT_EQ(case_differs.error().message(), "unknown account");
  EXPECT_FALSE(std::filesystem::exists(out("air.json")));

  ASSERT_TRUE(server::add_device_for(root(), "air", "alice", out("air.json")));
  auto inv = invitation("air.json");
  EXPECT_EQ(inv.account, *alice);
  auto manifest = model::read_json<model::Manifest>(root() / "accounts" / alice->id / "manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(inv.store_id, manifest->store_id);
  EXPECT_NE(inv.store_id, *inv.server_id);
  EXPECT_EQ(config_of(root()).device_accounts.at("air"), alice->id);
}

TEST_F(DeviceAdmin, DeviceNameRuleComesBeforeTheOutput) {
  write_file(out("taken.json"), "keep");
  struct Case {
    const char* label;
    std::string name;
  } cases[] = {
      {"empty", ""}, {"65 characters", std::string(65, 'd')}, {"space", "my mini"},
      {"non-ASCII letter", "b\u00fcro"}, {"full stop", "mini.local"}, {"slash", "../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = server::add_device_for(root(), c.name, std::nullopt, out("taken.json"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "device name: letters, numbers, hyphen and underscore only");
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "server-before-accounts.json")) << "nothing read";

  auto taken = server::add_device_for(root(), "mini", std::nullopt, out("taken.json"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "invitation output already exists");
  EXPECT_EQ(read_file(out("taken.json")), "keep");

  std::string longest = "Aa0-_" + std::string(59, 'z');
  ASSERT_EQ(longest.size(), 64u);
  EXPECT_TRUE(server::add_device_for(root(), longest, std::nullopt, out("longest.json")));
}

TEST_F(DeviceAdmin, RevokeAndAddAgainGivesANewToken) {
  ASSERT_TRUE(server::add_device_for(root(), "mini", std::nullopt, out("first.json")));
  auto before = read_file(root() / "server.json");
  auto twice = server::add_device_for(root(), "mini", std::nullopt, out("second.json"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "device already exists; revoke it first");
  EXPECT_FALSE(std::filesystem::exists(out("second.json")));
  EXPECT_EQ(read_file(root() / "server.json"), before);

  ASSERT_TRUE(server::revoke(root(), "mini"));
  auto config = config_of(root());
  EXPECT_FALSE(config.devices.contains("mini"));
  EXPECT_FALSE(config.device_accounts.contains("mini"));

  ASSERT_TRUE(server::add_device_for(root(), "mini", std::nullopt, out("second.json")));
  EXPECT_NE(invitation("first.json").token, invitation("second.json").token);
  EXPECT_EQ(config_of(root()).devices.at("mini"), model::hash(invitation("second.json").token));
}

TEST_F(DeviceAdmin, RevokeUnknownDeviceWritesNothing) {
  ASSERT_TRUE(server::add_device_for(root(), "mini", std::nullopt, out("mini.json")));
  auto before = read_file(root() / "server.json");
  ino_t before_inode = inode(root() / "server.json");
  auto result = server::revoke(root(), "air");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unknown device");
  EXPECT_EQ(read_file(root() / "server.json"), before);
  EXPECT_EQ(inode(root() / "server.json"), before_inode);
}

TEST(DeviceRevoke, KeepsALegacyConfigurationLegacy) {
  TempDir root;
  const std::string legacy = R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{"a":"h","b":"h"}})";
  write_file(root / "server.json", legacy);
  ASSERT_TRUE(server::revoke(root.path(), "a"));
  auto config = config_of(root.path());
  EXPECT_EQ(config.protocol, 1u);
  EXPECT_EQ(config.account_schema, 0u);
  EXPECT_EQ(config.devices, (std::map<std::string, std::string>{{"b", "h"}}));
  EXPECT_TRUE(config.accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(root / "server-before-accounts.json"));
}

}  // namespace

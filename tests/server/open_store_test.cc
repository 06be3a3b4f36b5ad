// The start-up checks of serve: lock, configuration, account stores, device links.

#include "server/open_store.h"

#include <gtest/gtest.h>

#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "server_root.h"

namespace {

using handler_tests::ServerRoot;

// Each test gets a fresh server folder from ServerRoot. edit rewrites server.json from the config
// currently on disk. refusal records a failure if open_store succeeds, and otherwise returns its
// message.
class OpenStore : public testing::Test {
 protected:
  // Because the config is read back from disk each time, successive edits accumulate unless the
  // caller writes a saved config back, as Refusals does.
  void edit(const std::function<void(accounts::ServerConfig&)>& change) {
    auto config = root.config_on_disk();
    change(config);
    ASSERT_TRUE(model::write_json(root.root() / "server.json", config));
  }
  std::string refusal() {
    auto store = server::open_store(root.root());
    EXPECT_FALSE(store);
    return store ? std::string() : store.error().message();
  }

  ServerRoot root;
};

TEST_F(OpenStore, LoadsEveryAccountAndHoldsTheLock) {
  std::string alice = root.add_account("alice", "alice password 1");
  root.add_device("mac");
  auto store = server::open_store(root.root());
  ASSERT_TRUE(store) << store.error().chain();
  EXPECT_EQ(store->root, root.root());
  // Two stores: the owner's at the root itself, and alice's under accounts/<her id>.
  EXPECT_EQ(store->stores.size(), 2u);
  EXPECT_EQ(store->stores.at("owner").root, root.root());
  EXPECT_EQ(store->stores.at(alice).root, root.root() / "accounts" / alice);
  EXPECT_EQ(store->login_attempts, 0u);
  EXPECT_FALSE(store->dummy_hash);

  // While the first result is alive it holds the folder's lock, so a second open is refused.
  auto second = server::open_store(root.root());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "another Verrow process is using this folder");
}

// With no account or device added the root is a legacy one. Opening raises the protocol to 2,
// creates the owner store and keeps the old config as server-before-accounts.json.
TEST_F(OpenStore, MigratesALegacyRootWithoutDevices) {
  auto store = server::open_store(root.root());
  ASSERT_TRUE(store) << store.error().chain();
  EXPECT_EQ(store->config.protocol, 2u);
  EXPECT_TRUE(store->stores.contains("owner"));
  EXPECT_TRUE(std::filesystem::exists(root.root() / "server-before-accounts.json"));
}

TEST_F(OpenStore, ListenAddresses) {
  for (const char* address : {"127.0.0.1:1", "10.1.2.3:8443", "172.31.255.255:1", "192.168.0.1:1", "169.254.7.7:1",
                              "[::1]:1", "[fd00::1]:1", "[fe80::1]:1"}) {
    SCOPED_TRACE(address);
    // The config is made current in each edit so that only the listen address can decide the
    // outcome.
    edit([&](auto& config) {
      config.protocol = 2;
      config.account_schema = 1;
      if (config.accounts.empty()) config.accounts["owner"] = {.id = "owner", .username = "owner",
                                                               .display_name = "Owner", .password_hash = {}, .admin = true};
      config.listen = *model::SocketAddress::parse(address);
    });
    // The returned store is a temporary destroyed at the end of this statement, which frees the
    // lock before the next address is tried.
    EXPECT_TRUE(server::open_store(root.root()));
  }
  for (const char* address : {"8.8.8.8:1", "172.32.0.1:1", "192.169.0.1:1", "0.0.0.0:1", "[::]:1", "[2001:db8::1]:1"}) {
    SCOPED_TRACE(address);
    edit([&](auto& config) { config.listen = *model::SocketAddress::parse(address); });
    EXPECT_EQ(refusal(), "unsupported config or public listener");
  }
}

TEST_F(OpenStore, Refusals) {
  std::string alice = root.add_account("alice", "alice password 1");
  root.add_device("mac");
  const auto good = root.config_on_disk();
  struct Case {
    const char* label;
    std::function<void(accounts::ServerConfig&)> change;
    std::string message;
  } cases[] = {
      {"protocol 3", [](auto& c) { c.protocol = 3; }, "invalid account config version"},
      {"key is not the id", [&](auto& c) { c.accounts.at(alice).id = "owner"; }, "account identity mismatch"},
      {"owner store of another server", [](auto& c) { c.store_id = "11111111-1111-4111-8111-111111111111"; },
       "owner store identity mismatch"},
      {"device without a link", [](auto& c) { c.device_accounts.clear(); }, "invalid device account association"},
      {"link without a device", [](auto& c) { c.device_accounts["ghost"] = "owner"; },
       "invalid device account association"},
      {"link to no account", [](auto& c) { c.device_accounts["mac"] = "22222222-2222-4222-8222-222222222222"; },
       "invalid device account association"},
      {"account without a store", [](auto& c) {
         // An account listed in the config whose folder was never created; the refusal is the
         // filesystem's own error text.
         c.accounts["33333333-3333-4333-8333-333333333333"] = {.id = "33333333-3333-4333-8333-333333333333",
                                                               .username = "x", .display_name = "x",
                                                               .password_hash = {}, .admin = false};
       }, "No such file or directory"},
  };
  // Each case changes one thing in the good config, checks the message, then writes the good
  // config back so that cases do not compound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    edit(c.change);
    EXPECT_EQ(refusal(), c.message);
    edit([&](auto& config) { config = good; });
  }
  // The lock is released again after every refusal.
  EXPECT_TRUE(server::open_store(root.root()));
}

TEST_F(OpenStore, NoDevicesNoLinksStarts) {
  root.add_account("alice", "alice password 1");
  auto store = server::open_store(root.root());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->config.devices.empty());
}

TEST_F(OpenStore, RemovesTemporariesLeftByAKilledServer) {
  std::string alice = root.add_account("alice", "alice password 1");
  const auto alice_root = root.root() / "accounts" / alice;
  auto put = [](const std::filesystem::path& path) { ASSERT_TRUE(model::atomic_bytes(path, "left over")); };
  // Temporaries in the owner root, its chunks and history, alice's root and her chunks must all be
  // removed on a successful open.
  std::vector<std::filesystem::path> temporaries = {
      root.root() / model::temporary_name(),
      accounts::chunks_dir(root.root()) / model::temporary_name(),
      accounts::history_dir(root.root()) / model::temporary_name(),
      alice_root / model::temporary_name(),
      accounts::chunks_dir(alice_root) / model::temporary_name(),
  };
  // Only the exact form of a temporary name is taken for one.
  std::vector<std::filesystem::path> kept = {
      root.root() / ".verrow-notes",
      root.root() / (model::temporary_name() + ".json"),
      accounts::chunks_dir(root.root()) / std::string(64, 'a'),
  };
  for (const auto& path : temporaries) put(path);
  for (const auto& path : kept) put(path);
  // Of the temporary form but no regular file: not ours, and no reason to refuse the start.
  const std::string odd = model::temporary_name();
  // A directory of the temporary form, the file inside it and a symlink of that form are all kept.
  std::filesystem::create_directory(accounts::chunks_dir(alice_root) / odd);
  put(accounts::chunks_dir(alice_root) / odd / "inside");
  std::filesystem::create_symlink(accounts::manifest_file(alice_root), alice_root / odd);
  kept.push_back(accounts::chunks_dir(alice_root) / odd / "inside");
  kept.push_back(alice_root / odd);

  {
    // Another process holds the lock: nothing is touched.
    auto held = server::open_store(root.root());
    // While held lives, the lock stays taken; a temporary written now survives the refused second
    // open.
    ASSERT_TRUE(held) << held.error().chain();
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    put(temporaries.front());
    EXPECT_FALSE(server::open_store(root.root()));
    EXPECT_TRUE(std::filesystem::exists(temporaries.front()));
  }
  // Once held is destroyed, the next open succeeds and does the cleanup.
  ASSERT_TRUE(server::open_store(root.root()));
  for (const auto& path : temporaries) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace

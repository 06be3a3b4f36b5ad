#pragma once
// A real server and real paired folders on 127.0.0.1, driven through the `verrow` command
// as a user or the menu-bar app would: `server-init`, `device-add`, `account-add`, `serve`,
// `pair`, `sync`, `watch`. Each "Mac" is a sync folder with its own config file; a Mac can
// be put behind a Relay to count or steer its traffic.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/json/json.h"
#include "relay.h"
#include "support/process.h"
#include "support/server.h"
#include "support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server and the generic helpers live in tests/support, shared with the app's tests.
using testing_support::eventually;
using testing_support::Server;
using testing_support::verrow_ok;

class Mac {
 public:
  // Pairs the folder `base`/`name` (`pair` makes it if missing) with the device of
  // `invitation` named `name`; the server must be running.
  Mac(const fs::path& invitation, const fs::path& base, const std::string& name);

  // One `verrow sync`; the result whatever it is.
  testing_support::RunResult sync() const;
  // One `verrow sync` that must succeed.
  void sync_ok() const;
  // `verrow sync` that must fail with "Error: " + `message` on its first line.
  void sync_fails(const std::string& message) const;
  // `verrow sync` started in the background.
  std::unique_ptr<testing_support::Child> start_sync() const;

  // Sends this Mac's requests through `relay` from now on (rewrites the config file).
  void route_through(const Relay& relay) const;
  // Sets the pause of the watch loop (rewrites the config file).
  void set_interval(int seconds) const;

  void write(const std::string& rel, const std::string& bytes) const;
  std::string read(const std::string& rel) const;
  bool has(const std::string& rel) const;
  void remove(const std::string& rel) const;
  // Every regular file of the folder outside the state directory: relative path -> bytes.
  std::map<std::string, std::string> files() const;
  // Paths of conflict copies of `rel` (same directory, stem + " (conflict ").
  std::vector<std::string> conflict_copies_of(const std::string& rel) const;
  // The bytes of every recovery copy made on this Mac.
  std::vector<std::string> recovery_copies() const;

  const fs::path& folder() const { return folder_; }
  const fs::path& config() const { return config_; }
  fs::path state_dir() const { return folder_ / ".verrow"; }
  const std::string& device() const { return device_; }

 private:
  fs::path folder_;
  fs::path config_;
  std::string device_;
};

// A server with Macs of one account (the owner unless `account` is given and was added);
// every test starts from one.
struct World {
  testing_support::TempDir dir;
  Server server{dir / "server"};
  std::map<std::string, std::unique_ptr<Mac>> macs;

  // Adds devices `names` of `account`, then starts the server (if needed) and pairs them.
  void pair(const std::vector<std::string>& names, const std::optional<std::string>& account = std::nullopt);
  Mac& operator[](const std::string& name) { return *macs.at(name); }
};

// The most common start: "mac-a" and "mac-b" of the owner, paired with a running server.
struct TwoMacs : ::testing::Test {
  World world;
  Mac* a = nullptr;
  Mac* b = nullptr;
  void SetUp() override {
    world.pair({"mac-a", "mac-b"});
    a = &world["mac-a"];
    b = &world["mac-b"];
  }
};

// Deterministic test data of `size` bytes, different for each `seed`.
std::string bytes_of(std::size_t size, unsigned seed);

}  // namespace e2e

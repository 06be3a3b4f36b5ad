/*
 * Provides fixtures for client tests against a ScriptedServer that is created in SetUpTestSuite,
 * shared by every test of the suite, and deleted in TearDownTestSuite. Before each test, HOME is
 * pointed into the test's temporary directory and restored afterwards. The server is also reset,
 * given a default manifest answer for "store-a", and its request log emptied. SessionFixture then
 * pairs the folder from an invitation built from the server's origin and certificate, opens a
 * Session on the resulting config, and drops the requests this made, so each test sees only its
 * own.
 */
#pragma once
// A fixture for the client's setup and self-service operations: one scripted server for
// the whole suite, a fresh temporary folder and a HOME of its own for every test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/pair.h"
#include "client/session.h"
#include "model/json/json.h"
#include "model/records.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace testing_support {

// Sixty-four 'a' characters. Invitations carry this token, and tests expect it back in Bearer
// headers.
inline const std::string device_token(64, 'a');

template <class T>
std::string compact(const T& record) {
  // If writing fails, the expectation fails the test and an empty string is returned.
  auto text = model::json::write(record, model::json::Layout::compact);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// An empty manifest at revision 0; only store_id and protocol vary.
inline std::string manifest_json(const std::string& store_id, std::uint32_t protocol = 1) {
  return compact(model::Manifest{.protocol = protocol, .store_id = store_id, .revision = 0, .files = {}});
}

class ClientFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ScriptedServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // The old HOME is kept if it was set, so TearDown can restore it, or unset HOME if there was
    // none.
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    server().reset();
    // Every test starts with this manifest answer; tests that need another store replace it.
    server().answer("GET /v1/manifest", 200, manifest_json("store-a"));
    server().take_requests();
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
  }

  static ScriptedServer& server() { return *server_; }

  model::Invitation invitation(const std::string& store_id = "store-a", const std::string& token = device_token) const {
    return {.server_id = "server-1",
            .account = model::AccountInfo{.id = "acc-1", .username = "ann", .display_name = "Ann", .admin = true,
                                          .password_set = true},
            .protocol = 1,
            .server = server().origin(),
            .certificate = server().certificate(),
            .device = "mac-1",
            .token = token,
            .store_id = store_id};
  }

  // Pairs `folder` (default: dir/"folder") with the config file dir/"support"/"client.json".
  void pair_folder(const model::Invitation& with) {
    // Pairing writes config_ for folder_, and the requests it made are dropped so they do not show
    // up in a test's checks.
    auto paired = client::pair(with, folder_, config_);
    ASSERT_TRUE(paired.has_value()) << paired.error().chain();
    server().take_requests();
  }


 public:
  TempDir dir_;
  std::filesystem::path home_ = dir_ / "home" / "me";
  std::filesystem::path folder_ = dir_ / "folder";
  std::filesystem::path config_ = dir_ / "support" / "client.json";

 private:
  static inline ScriptedServer* server_ = nullptr;
  std::optional<std::string> saved_home_;
};

// A folder paired with the scripted server and open as a session for every test.
class SessionFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    pair_folder(invitation());
    auto opened = client::Session::open(config_);
    ASSERT_TRUE(opened.has_value()) << opened.error().chain();
    // session_ is optional, so it can be filled here from the result of open, after pairing has
    // written the config that open reads.
    session_.emplace(std::move(*opened));
    server().take_requests();
  }

  client::Session& session() { return *session_; }

  // Every request since the last call, as "METHOD /path".
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    for (const auto& seen : server().take_requests()) lines.push_back(seen.method + " " + seen.path);
    return lines;
  }

  std::optional<client::Session> session_;
};

}  // namespace testing_support

// The offline administration subcommands through the built engine.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "accounts/records.h"
#include "model/json_file.h"
#include "model/server_profile.h"
#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::file_mode;
using testing_support::read_file;
using testing_support::snapshot;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::verrow;

const std::string password = "a long passphrase";
const std::string new_account =
    R"({"username":" Alice ","display_name":"Alice Ström","password":")" + password + R"("})";

RunOptions with_input(std::string input) {
  RunOptions options;
  options.input = std::move(input);
  return options;
}

class AdminCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult init = verrow({"server-init", "--data", data(), "--listen", "127.0.0.1:8443"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.out, "");
    EXPECT_EQ(init.err, "");
  }
  std::string data() const { return (dir_ / "root").string(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_F(AdminCommands, ByHand) {
  RunResult add = verrow({"account-add", "--data", data()}, with_input(new_account));
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "");
  auto info = model::json::read<model::AccountInfo>(add.out);
  ASSERT_TRUE(info) << add.out;
  EXPECT_EQ(add.out, R"({"id":")" + info->id + R"(","username":"alice","display_name":"Alice Ström",)"
                     R"("admin":false,"password_set":true})" "\n");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"device-add", "--data", data(), "--name", "mini", "--output", path("mini.json")},
        {"device-add", "--data", data(), "--name", "air", "--account", "alice", "--output", path("air.json")},
        {"server-profile", "--data", data(), "--output", path("profile.json")},
        {"device-revoke", "--data", data(), "--name", "mini"}}) {
    SCOPED_TRACE(args.front());
    RunResult run = verrow(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }

  auto config = model::read_json<accounts::ServerConfig>(dir_ / "root" / "server.json");
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->protocol, 2u);
  EXPECT_EQ(config->accounts.size(), 2u);
  EXPECT_EQ(config->device_accounts, (std::map<std::string, std::string>{{"air", info->id}}));
  EXPECT_EQ(config->devices.size(), 1u);

  std::string text = read_file(dir_ / "root" / "server.json");
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"protocol\": 2,\n  \"listen\": \"127.0.0.1:8443\",\n  \"store_id\": "));
  EXPECT_LT(text.find("\"devices\""), text.find("\"account_schema\""));
  EXPECT_LT(text.find("\"account_schema\""), text.find("\"accounts\""));
  EXPECT_LT(text.find("\"accounts\""), text.find("\"device_accounts\""));
  EXPECT_NE(text.back(), '\n');

  auto profile = model::read_json<model::ServerProfile>(dir_ / "profile.json");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->server, "https://127.0.0.1:8443");
  EXPECT_EQ(profile->server_id, config->store_id);
  EXPECT_EQ(profile->certificate, read_file(dir_ / "root" / "certificate.pem"));

  auto root = dir_ / "root";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(file_mode(entry.path()), entry.is_directory() ? 0700u : 0600u);
  }
  EXPECT_EQ(file_mode(root), 0700u);
  for (const char* out : {"mini.json", "air.json", "profile.json"}) EXPECT_EQ(file_mode(dir_ / out), 0600u) << out;
}

TEST_F(AdminCommands, RefusalsAreStatusOneWithTheirMessage) {
  ASSERT_EQ(verrow({"device-add", "--data", data(), "--name", "mini", "--output", path("mini.json")}).status, 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {"public listener", {"server-init", "--data", path("other"), "--listen", "8.8.8.8:8443"}, "",
       "Error: bind to an explicit private LAN address\n"},
      {"initialised", {"server-init", "--data", data(), "--listen", "127.0.0.1:8443"}, "",
       "Error: server already initialised\n"},
      {"bad username", {"account-add", "--data", data()},
       R"({"username":"a","display_name":"A","password":")" + password + R"("})",
       "Error: username must be 2\u201348 letters, numbers, hyphens or underscores\n"},
      {"short password", {"account-add", "--data", data()}, R"({"username":"bob","display_name":"B","password":"short"})",
       "Error: password must be 12\u20131024 bytes\n"},
      {"device name", {"device-add", "--data", data(), "--name", "my mini", "--output", path("x.json")}, "",
       "Error: device name: letters, numbers, hyphen and underscore only\n"},
      {"device exists", {"device-add", "--data", data(), "--name", "mini", "--output", path("x.json")}, "",
       "Error: device already exists; revoke it first\n"},
      {"output exists", {"device-add", "--data", data(), "--name", "air", "--output", path("mini.json")}, "",
       "Error: invitation output already exists\n"},
      {"unknown account", {"device-add", "--data", data(), "--name", "air", "--account", "nobody", "--output", path("x.json")},
       "", "Error: unknown account\n"},
      {"unknown device", {"device-revoke", "--data", data(), "--name", "air"}, "", "Error: unknown device\n"},
      {"profile output exists", {"server-profile", "--data", data(), "--output", path("mini.json")}, "",
       "Error: output already exists\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto before = snapshot(dir_.path());
    RunResult run = verrow(c.args, with_input(c.input));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

TEST_F(AdminCommands, RefusedWhileAnotherProcessHoldsTheLock) {
  ASSERT_EQ(verrow({"device-add", "--data", data(), "--name", "mini", "--output", path("mini.json")}).status, 0);
  auto lock = dir_ / "root" / "server.lock";
  testing_support::LockHolder holder(lock);
  auto before = snapshot(dir_.path());

  const std::string expected =
      std::string("Error: another Verrow process is using this folder\n\nCaused by:\n    ") + std::strerror(EWOULDBLOCK) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"account-add", "--data", data()}, new_account},
      {{"device-add", "--data", data(), "--name", "air", "--output", path("air.json")}, ""},
      {{"device-revoke", "--data", data(), "--name", "mini"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult run = verrow(c.args, with_input(c.input));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, expected);
  }
  EXPECT_EQ(snapshot(dir_.path()), before);
}

}  // namespace

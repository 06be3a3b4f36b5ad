#pragma once
// The setup and self-service commands of a Mac, run as the menu-bar app runs them: the
// arguments, one JSON record on standard input, and the exit status with what was
// written to standard output and standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json/json.h"
#include "support/process.h"
#include "world.h"

namespace e2e {

// The password of every account that Server::add_account makes.
using testing_support::account_password;

// `verrow args...` with `input` on standard input.
inline testing_support::RunResult verrow_with(const std::vector<std::string>& args, const std::string& input) {
  testing_support::RunOptions options;
  options.input = input;
  return testing_support::verrow(args, options);
}

// The Credentials record that `login` and `relogin` read.
inline std::string credentials(const std::string& username, const std::string& password, const std::string& device) {
  return R"({"username":")" + username + R"(","password":")" + password + R"(","device":")" + device + R"("})";
}

// A failed command: status 1, nothing on standard output, "Error: " + `message` first on
// standard error.
inline void expect_error(const testing_support::RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + message) << r.err;
}

// The file at `path` read as one `T`; a test failure when it is none.
template <class T>
T read_record(const fs::path& path) {
  auto record = model::json::read<T>(testing_support::read_file(path));
  EXPECT_TRUE(record.has_value()) << path;
  return record.value_or(T{});
}

// The device ids in the server's server.json.
inline std::vector<std::string> server_devices(const Server& server) {
  auto config = model::json::read<model::json::Value>(testing_support::read_file(server.root() / "server.json"));
  EXPECT_TRUE(config.has_value());
  std::vector<std::string> ids;
  const auto& top = std::get<model::json::Object>(config->data);
  for (const auto& entry : std::get<model::json::Object>(top.at("devices").data)) ids.push_back(entry.first);
  return ids;
}

}  // namespace e2e

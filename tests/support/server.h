#pragma once
// A real server root and its `verrow serve` on a free port of 127.0.0.1, driven through
// the `verrow` command as an administrator would: `server-init`, `device-add`,
// `account-add`, `serve`. Shared by the end-to-end tests and the app's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/json.h"
#include "support/process.h"

namespace testing_support {

// The password of every account that Server::add_account makes.
inline const std::string account_password = "a long enough password";

// Runs `verrow` and expects exit status 0, reporting its output otherwise.
RunResult verrow_ok(const std::vector<std::string>& args, const RunOptions& = {});

class Server {
 public:
  // A new server root on a free port of 127.0.0.1; not started.
  explicit Server(const std::filesystem::path& root);
  ~Server();

  void start();
  // Ctrl-C, as a user stops it.
  void stop();
  // SIGKILL: a crash or a power cut from the server's point of view.
  void kill();
  bool running() const { return process_ != nullptr; }

  // Offline administration; a running server is stopped around them.
  // Adds an account with `username` and account_password.
  void add_account(const std::string& username);
  // A new device of `account` (the owner when absent); returns its invitation file.
  std::filesystem::path invite(const std::string& device, const std::optional<std::string>& account = std::nullopt);

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  // The account root of the owner: chunks/, history/, manifest.json.
  const std::filesystem::path& owner_root() const { return root_; }
  // The account root of the account named `username`.
  std::filesystem::path account_root(const std::string& username) const;
  // The owner store's chunk files.
  std::size_t chunk_count() const;

 private:
  model::json::Value read_config() const;
  // Runs an offline administration command, stopping the server around it if it runs.
  RunResult offline(const std::vector<std::string>& args, const RunOptions& = {});

  std::filesystem::path root_;
  int port_;
  std::unique_ptr<Child> process_;
};

// Waits (polling) until `condition` holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_support

#pragma once
// A real server root and its `verrow serve` on a free port of 127.0.0.1, driven through
// the `verrow` command as an administrator would: `server-init`, `device-add`,
// `account-add`, `serve`; its routes called with libcurl, its log read as it comes.
// Shared by the end-to-end tests and the app's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/https_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

// The password of every account that Server::add_account makes.
inline const std::string account_password = "a long enough password";

// Runs `verrow` and expects exit status 0, reporting its output otherwise.
RunResult verrow_ok(const std::vector<std::string>& args, const RunOptions& = {});

class Server {
 public:
  // A new server root on a free port of 127.0.0.1; not started.
  explicit Server(const std::filesystem::path& root);
  // Fails the test when serve printed a remembered secret (or its hash).
  ~Server();

  // Starts serve and waits until it answers; false (with the reason traced) when it did not.
  bool start();
  // Ctrl-C, as a user stops it; serve must exit with status 0.
  RunResult stop();
  // Ctrl-C twice, the second once the first has begun the drain; gives how serve ended.
  RunResult interrupt_twice();
  // SIGKILL: a crash or a power cut from the server's point of view.
  void kill();
  bool running() const { return process_ != nullptr; }
  // The serve process, while it runs.
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // Offline administration; a running server is stopped around them.
  // Adds an account with `username` and account_password.
  void add_account(const std::string& username);
  // A new device of `account` (the owner when absent); returns its invitation file.
  std::filesystem::path invite(const std::string& device, const std::optional<std::string>& account = std::nullopt);
  // The same, for tests that call the routes themselves: the new device's token.
  std::string add_device(const std::string& device, const std::optional<std::string>& account = std::nullopt);

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  // The account root of the owner: chunks/, history/, manifest.json.
  const std::filesystem::path& owner_root() const { return root_; }
  // The account root of the account named `username`.
  std::filesystem::path account_root(const std::string& username) const;
  // The owner store's chunk files.
  std::size_t chunk_count() const;
  // The server's id (the owner store's id), as invitations and sign-in carry it.
  std::string server_id() const;

  // A libcurl client that trusts the server's certificate alone.
  std::unique_ptr<Client> client(Protocol protocol) const;

  // What serve wrote to standard error since the last call, once it holds `line`
  // (waiting for it up to a few seconds).
  std::string log_until(const std::string& line);
  // Asserts that serve wrote nothing since the last look: a request of `token` that logs
  // a known line is sent, and that line must be all that came.
  void expect_quiet_log(const std::string& token);
  // Secrets serve must never print: the tokens of its invitations, and what tests add.
  void remember_secret(std::string secret) { secrets_.push_back(std::move(secret)); }

 private:
  // Runs an offline administration command, stopping the server around it if it runs.
  RunResult offline(const std::vector<std::string>& args, const RunOptions& = {});
  // Ends the child: what it wrote is kept for the secrets check.
  void forget_process();

  std::filesystem::path root_;
  int port_;
  std::unique_ptr<Child> process_;
  std::size_t log_seen_ = 0;
  std::string logs_;
  std::vector<std::string> secrets_;
};

// The folder of a LiveServer, made before its Server base and removed after it.
struct OwnFolder {
  TempDir dir;
};

// A started server in a folder of its own with one device of the owner ("owner-mac"), for
// tests that call its routes. Stopped with Ctrl-C at the end, which must succeed.
class LiveServer : private OwnFolder, public Server {
 public:
  LiveServer();
  ~LiveServer();

  const std::string& owner_token() const { return owner_token_; }
  void expect_quiet_log() { Server::expect_quiet_log(owner_token_); }

 private:
  std::string owner_token_;
};

// Waits (polling) until `condition` holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_support

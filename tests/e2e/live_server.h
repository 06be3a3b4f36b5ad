#pragma once
// A real `verrow serve` on 127.0.0.1 for the end-to-end tests: a server root made by
// server-init, an owner device from a device-add invitation, and libcurl calls over
// HTTP/1.1 or HTTP/2 that trust the invitation's certificate alone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace e2e {

enum class Protocol { http1, http2 };
std::string protocol_name(Protocol protocol);

struct Reply {
  long status = 0;  // 0: no answer (the connection failed)
  std::string body;
  std::string content_type;
  long long content_length = -1;  // as the Content-Length header said, -1 without one
  long version = 0;               // CURL_HTTP_VERSION_1_1 or CURL_HTTP_VERSION_2_0
};

struct Request {
  std::string method = "GET";
  std::string path{};
  std::optional<std::string> token{};  // sent as "Authorization: Bearer {token}"
  std::optional<std::string> body{};
  std::vector<std::string> headers{};  // "Name: value"
};

// One libcurl handle; its connection is kept between calls.
class Client {
 public:
  Client(int port, std::filesystem::path certificate, Protocol protocol);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply call(const Request& request);
  Reply get(const std::string& path, const std::string& token) { return call({.method = "GET", .path = path, .token = token}); }
  // A JSON body with Content-Type application/json.
  Reply post_json(const std::string& path, const std::optional<std::string>& token, const std::string& json);

 private:
  int port_;
  std::filesystem::path certificate_;
  Protocol protocol_;
  void* curl_;
};

class LiveServer {
 public:
  // server-init on a free port of 127.0.0.1, device-add "owner-mac" for the owner, serve.
  LiveServer();
  ~LiveServer();  // stops serve (Ctrl-C) if it still runs

  const std::filesystem::path& root() const { return root_; }
  const std::string& owner_token() const { return owner_token_; }
  const std::string& server_id() const { return server_id_; }
  int port() const { return port_; }
  std::unique_ptr<Client> client(Protocol protocol) const;

  // device-add while serve is stopped; the invitation's token.
  std::string add_device(const std::string& name, const std::optional<std::string>& username = std::nullopt);
  // Starts serve and waits until it answers; false (with the reason traced) when it did not.
  bool start();
  // Ctrl-C and the exit.
  testing_support::RunResult stop();
  bool running() const { return child_ != nullptr; }

  // What serve wrote to standard error since the last call, once it holds `line`
  // (waiting for it up to a few seconds).
  std::string log_until(const std::string& line);
  // Asserts that serve wrote nothing since the last look: a request that logs a known line
  // is sent, and that line must be all that came.
  void expect_quiet_log();

  // Secrets the server must never print: tokens and passwords the tests used.
  void remember_secret(std::string secret) { secrets_.push_back(std::move(secret)); }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path root_;
  int port_;
  std::string owner_token_;
  std::string server_id_;
  std::unique_ptr<testing_support::Child> child_;
  std::size_t log_seen_ = 0;
  std::vector<std::string> secrets_;
  std::string all_logs_;
  int invitations_ = 0;
};

// JSON of a record, compact.
template <class T>
std::string json(const T& record);
// The record in a JSON text; fails the test when it is none.
template <class T>
T parse(const std::string& text);

// The Content of `bytes` cut into chunks of the system's size.
model::Content content_of(const std::string& bytes);

}  // namespace e2e

#include "model/json.h"
#include <gtest/gtest.h>

namespace e2e {

template <class T>
std::string json(const T& record) {
  return model::json::write(record, model::json::Layout::compact).value();
}

template <class T>
T parse(const std::string& text) {
  auto value = model::json::read<T>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : T{};
}

}  // namespace e2e

#include "support/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;
namespace json = model::json;
using namespace std::chrono_literals;

namespace {

std::string report(const std::vector<std::string>& args, const RunResult& r) {
  std::string line = "verrow";
  for (const auto& a : args) line += " " + a;
  return line + "\nstatus " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\nstdout: " + r.out +
         "\nstderr: " + r.err;
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

json::Value read_json_value(const fs::path& path) {
  auto value = json::read<json::Value>(read_file(path));
  EXPECT_TRUE(value) << path;
  return value ? *value : json::Value{};
}

json::Object& object(json::Value& value) { return std::get<json::Object>(value.data); }

}  // namespace

RunResult verrow_ok(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult r = verrow(args, options);
  EXPECT_EQ(r.status, 0) << report(args, r);
  return r;
}

Server::Server(const fs::path& root) : root_(root), port_(free_port()) {
  verrow_ok({"server-init", "--data", root_.string(), "--listen", "127.0.0.1:" + std::to_string(port_)});
}

Server::~Server() {
  if (process_) kill();
}

void Server::start() {
  ASSERT_FALSE(process_);
  process_ = std::make_unique<Child>(VERROW_BIN, std::vector<std::string>{"serve", "--data", root_.string()});
  ASSERT_TRUE(process_->wait_for_stderr("Verrow listening on", 30s)) << process_->err();
  // The line comes just before the bind: wait until connections are taken.
  ASSERT_TRUE(eventually([&] { return accepts_connections(port_); }));
}

void Server::stop() {
  ASSERT_TRUE(process_);
  process_->signal(SIGINT);
  auto done = process_->wait(30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 0) << done->err;
  process_.reset();
}

void Server::kill() {
  process_->signal(SIGKILL);
  process_->wait(30s);
  process_.reset();
}

json::Value Server::read_config() const { return read_json_value(root_ / "server.json"); }

RunResult Server::offline(const std::vector<std::string>& args, const RunOptions& options) {
  bool was_running = running();
  if (was_running) stop();
  RunResult r = verrow_ok(args, options);
  if (was_running) start();
  return r;
}

void Server::add_account(const std::string& username) {
  RunOptions options;
  options.input = R"({"username":")" + username + R"(","display_name":")" + username + R"(","password":")" +
                  account_password + R"("})";
  offline({"account-add", "--data", root_.string()}, options);
}

fs::path Server::invite(const std::string& device, const std::optional<std::string>& account) {
  fs::path invitation = root_.parent_path() / ("invitation-" + device + ".json");
  std::vector<std::string> args = {"device-add", "--data", root_.string(), "--name", device};
  if (account) {
    args.push_back("--account");
    args.push_back(*account);
  }
  args.push_back("--output");
  args.push_back(invitation.string());
  offline(args);
  return invitation;
}

fs::path Server::account_root(const std::string& username) const {
  json::Value config = read_config();
  for (auto& [id, account] : object(object(config)["accounts"]))
    if (std::get<std::string>(object(account)["username"].data) == username)
      return id == "owner" ? root_ : root_ / "accounts" / id;
  ADD_FAILURE() << "no account " << username;
  return {};
}

std::size_t Server::chunk_count() const {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "chunks"))
    if (!entry.path().filename().string().starts_with(".")) ++n;
  return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace testing_support

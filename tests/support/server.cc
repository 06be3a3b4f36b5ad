/*
 * Drives a server root through the verrow command. The constructor runs server-init on a claimed
 * port; start launches serve as a Child and waits for its listening line and then for a working
 * route; stop, interrupt_twice and kill end it. Each ended process's standard error joins logs_,
 * which the destructor searches for every remembered secret and its hash. Administration goes
 * through offline, which stops a running server and starts it again afterwards. log_until reads
 * the live log from log_seen_ onward and moves that mark forward.
 */
#include "support/server.h"

#include <signal.h>

#include <thread>

#include "model/core/hash.h"
#include "model/json/json.h"
#include "model/json_file.h"
#include "model/records.h"

namespace testing_support {

namespace fs = std::filesystem;
namespace json = model::json;
using namespace std::chrono_literals;

namespace {

// The command line, exit status, signal and both outputs, used in failure messages.
std::string report(const std::vector<std::string>& args, const RunResult& r) {
  std::string line = "verrow";
  for (const auto& a : args) line += " " + a;
  return line + "\nstatus " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\nstdout: " + r.out +
         "\nstderr: " + r.err;
}

// A file that does not parse fails the test and gives an empty Value.
json::Value read_json_value(const fs::path& path) {
  auto value = json::read<json::Value>(read_file(path));
  EXPECT_TRUE(value) << path;
  return value ? *value : json::Value{};
}

// std::get throws bad_variant_access when the value holds no object.
json::Object& object(json::Value& value) { return std::get<json::Object>(value.data); }

}  // namespace

RunResult verrow_ok(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult r = verrow(args, options);
  EXPECT_EQ(r.status, 0) << report(args, r);
  return r;
}

// port_ is chosen in the initializer list, so it is known before server-init is given it in
// --listen.
Server::Server(const fs::path& root) : root_(root), port_(free_port()) {
  verrow_ok({"server-init", "--data", root_.string(), "--listen", "127.0.0.1:" + std::to_string(port_)});
}

// A server still running is killed first, so its log joins logs_ before the search.
Server::~Server() {
  if (process_) kill();
  for (const auto& secret : secrets_) {
    EXPECT_EQ(logs_.find(secret), std::string::npos) << "serve printed a secret";
    EXPECT_EQ(logs_.find(model::hash(secret)), std::string::npos) << "serve printed a hash";
  }
}

bool Server::start() {
  if (process_) {
    ADD_FAILURE() << "serve runs already";
    return false;
  }
  process_ = std::make_unique<Child>(VERROW_BIN, std::vector<std::string>{"serve", "--data", root_.string()});
  // Offsets count within the new process's own standard error, which starts empty.
  log_seen_ = 0;
  if (!process_->wait_for_stderr("Verrow listening on https://127.0.0.1:" + std::to_string(port_) + " (LAN only)\n",
                                 30s)) {
    ADD_FAILURE() << "no listening line: " << process_->err();
    return false;
  }
  // Later log_until calls skip the startup text up to and including the listening line.
  log_seen_ = process_->err().size();
  // The line comes just before the bind: try until the listener answers.
  auto probe = client(Protocol::http1);
  // Any reply, even an error status, shows the listener answers; only a transport failure keeps
  // polling, for up to 30 s.
  if (!eventually([&] { return probe->call(get("/v1/none")).code == 0; })) {
    ADD_FAILURE() << "serve does not answer";
    return false;
  }
  return true;
}

RunResult Server::stop() {
  if (!process_) {
    ADD_FAILURE() << "serve does not run";
    return {};
  }
  // A nonzero exit fails the test, but the result is still returned and the process forgotten.
  process_->signal(SIGINT);
  auto done = process_->wait(30s);
  EXPECT_TRUE(done) << "serve did not stop";
  RunResult result = done.value_or(RunResult{});
  EXPECT_EQ(result.status, 0) << result.err;
  forget_process();
  return result;
}

RunResult Server::interrupt_twice() {
  if (!process_) {
    ADD_FAILURE() << "serve does not run";
    return {};
  }
  process_->signal(SIGINT);
  // Two signals close together may reach the process as one.
  std::this_thread::sleep_for(500ms);
  process_->signal(SIGINT);
  auto done = process_->wait(30s);
  EXPECT_TRUE(done) << "serve did not stop";
  forget_process();
  return done.value_or(RunResult{});
}

// Must only be called while serve runs, since process_ is dereferenced; the wait reaps the process
// so forget_process collects everything it wrote.
void Server::kill() {
  process_->signal(SIGKILL);
  process_->wait(30s);
  forget_process();
}

void Server::forget_process() {
  // Output is copied out before reset destroys the Child and its buffers.
  logs_ += process_->err();
  process_.reset();
}

RunResult Server::offline(const std::vector<std::string>& args, const RunOptions& options) {
  // A server that was running is started again even when the command fails, which verrow_ok has
  // already reported.
  bool was_running = running();
  if (was_running) stop();
  RunResult r = verrow_ok(args, options);
  if (was_running) start();
  return r;
}

void Server::add_account(const std::string& username) {
  RunOptions options;
  // username is placed into the JSON unescaped, so it must hold no quote or backslash.
  options.input = R"({"username":")" + username + R"(","display_name":")" + username + R"(","password":")" +
                  account_password + R"("})";
  offline({"account-add", "--data", root_.string()}, options);
}

fs::path Server::invite(const std::string& device, const std::optional<std::string>& account) {
  // The file goes beside the root: root /tmp/x/root and device "owner-mac" give
  // /tmp/x/invitation-owner-mac.json.
  fs::path invitation = root_.parent_path() / ("invitation-" + device + ".json");
  std::vector<std::string> args = {"device-add", "--data", root_.string(), "--name", device};
  if (account) {
    args.push_back("--account");
    args.push_back(*account);
  }
  args.push_back("--output");
  args.push_back(invitation.string());
  offline(args);
  // Remembered so the destructor can check that serve never printed the token or its hash.
  if (auto made = model::read_json<model::Invitation>(invitation)) remember_secret(made->token);
  return invitation;
}

std::string Server::add_device(const std::string& device, const std::optional<std::string>& account) {
  auto invitation = model::read_json<model::Invitation>(invite(device, account));
  EXPECT_TRUE(invitation);
  return invitation ? invitation->token : std::string();
}

fs::path Server::account_root(const std::string& username) const {
  json::Value config = read_json_value(root_ / "server.json");
  // The account whose username matches is found in server.json; the id "owner" maps to the server
  // root itself, and any other id to accounts/<id>.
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

std::string Server::server_id() const {
  auto manifest = model::read_json<model::Manifest>(root_ / "manifest.json");
  EXPECT_TRUE(manifest);
  return manifest ? manifest->store_id : std::string();
}

std::unique_ptr<Client> Server::client(Protocol protocol) const {
  return std::make_unique<Client>(port_, root_ / "certificate.pem", protocol);
}

std::string Server::log_until(const std::string& line) {
  // Child collects output only while it waits for a needle; one that never comes makes it
  // collect for the given time.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // wait_for_stderr with a needle that never appears serves as a 20 ms drain; the loop stops once
  // line is found after log_seen_, or after 10 s.
  while (process_->err().find(line, log_seen_) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    process_->wait_for_stderr(std::string(1, '\0'), 20ms);
  std::size_t end = process_->err().find(line, log_seen_);
  EXPECT_NE(end, std::string::npos) << "no line " << line << " in " << process_->err().substr(log_seen_);
  // When the line never came, everything gathered so far is returned and consumed. With log_seen_
  // at 100 and a 10-byte line found at 150, the text from 100 to 160 is returned and log_seen_
  // becomes 160.
  end = end == std::string::npos ? process_->err().size() : end + line.size();
  std::string since = process_->err().substr(log_seen_, end - log_seen_);
  log_seen_ = end;
  return since;
}

void Server::expect_quiet_log(const std::string& token) {
  // A malformed chunk hash makes serve reply 400 and log one known line; anything else logged
  // since the last look would come before it in log_until's result.
  auto marker = client(Protocol::http1)->get("/v1/chunks/marker", token);
  EXPECT_EQ(marker.status, 400);
  EXPECT_EQ(log_until("request failed: invalid hash\n"), "request failed: invalid hash\n");
}

// OwnFolder is the first base, so its TempDir exists before Server's constructor uses dir /
// "root"; owner_token_ comes from device-add while the server is still stopped, and start follows.
LiveServer::LiveServer() : Server(dir / "root"), owner_token_(add_device("owner-mac")) { EXPECT_TRUE(start()); }

LiveServer::~LiveServer() {
  if (running()) stop();
}

// The condition is checked first, so one that already holds returns at once; otherwise it is
// checked again every 20 ms, and the last check may fall up to 20 ms past the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace testing_support

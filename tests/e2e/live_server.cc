#include "live_server.h"

#include <curl/curl.h>
#include <signal.h>

#include <thread>

#include "model/hash.h"
#include "model/json_file.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl's process-wide set-up, once, before any thread makes a handle.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
} curl_global;

}  // namespace

std::string protocol_name(Protocol protocol) { return protocol == Protocol::http1 ? "Http1" : "Http2"; }

Client::Client(int port, std::filesystem::path certificate, Protocol protocol)
    : port_(port), certificate_(std::move(certificate)), protocol_(protocol), curl_(curl_easy_init()) {}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Reply Client::call(const Request& request) {
  CURL* curl = static_cast<CURL*>(curl_);
  curl_easy_reset(curl);
  std::string url = "https://127.0.0.1:" + std::to_string(port_) + request.path;
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   protocol_ == Protocol::http1 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);

  curl_slist* headers = nullptr;
  std::vector<std::string> lines = request.headers;
  if (request.token) lines.push_back("Authorization: Bearer " + *request.token);
  // The server answers at once; no need to wait for a 100 Continue.
  lines.push_back("Expect:");
  for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    ADD_FAILURE() << request.method << " " << request.path << ": " << curl_easy_strerror(code);
    return reply;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &reply.version);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  if (type) reply.content_type = type;
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  reply.content_length = length;
  return reply;
}

Reply Client::post_json(const std::string& path, const std::optional<std::string>& token, const std::string& json) {
  return call({.method = "POST", .path = path, .token = token, .body = json,
               .headers = {"Content-Type: application/json"}});
}

LiveServer::LiveServer() : root_(dir_ / "root"), port_(testing_support::free_port()) {
  auto init = testing_support::verrow(
      {"server-init", "--data", root_.string(), "--listen", "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(init.status, 0) << init.err;
  owner_token_ = add_device("owner-mac");
  auto manifest = model::read_json<model::Manifest>(root_ / "manifest.json");
  EXPECT_TRUE(manifest);
  if (manifest) server_id_ = manifest->store_id;
  EXPECT_TRUE(start());
}

LiveServer::~LiveServer() {
  if (running()) stop();
  for (const auto& secret : secrets_) {
    EXPECT_EQ(all_logs_.find(secret), std::string::npos) << "serve printed a secret";
    EXPECT_EQ(all_logs_.find(model::hash(secret)), std::string::npos) << "serve printed a hash";
  }
}

std::unique_ptr<Client> LiveServer::client(Protocol protocol) const {
  return std::make_unique<Client>(port_, dir_ / "certificate.pem", protocol);
}

std::string LiveServer::add_device(const std::string& name, const std::optional<std::string>& username) {
  auto output = dir_ / ("invitation-" + std::to_string(++invitations_) + ".json");
  std::vector<std::string> args{"device-add", "--data", root_.string(), "--name", name, "--output", output.string()};
  if (username) args.insert(args.end(), {"--account", *username});
  auto added = testing_support::verrow(args);
  EXPECT_EQ(added.status, 0) << added.err;
  auto invitation = model::read_json<model::Invitation>(output);
  EXPECT_TRUE(invitation);
  if (!invitation) return {};
  testing_support::write_file(dir_ / "certificate.pem", invitation->certificate);
  remember_secret(invitation->token);
  return invitation->token;
}

bool LiveServer::start() {
  child_ = std::make_unique<testing_support::Child>(VERROW_BIN, std::vector<std::string>{"serve", "--data", root_.string()});
  log_seen_ = 0;
  if (!child_->wait_for_stderr("Verrow listening on https://127.0.0.1:" + std::to_string(port_) + " (LAN only)\n", 30s)) {
    ADD_FAILURE() << "no listening line: " << child_->err();
    return false;
  }
  log_seen_ = child_->err().size();
  // The line comes before the bind: try until the listener answers.
  for (int attempt = 0; attempt < 200; ++attempt) {
    CURL* curl = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/v1/none";
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, (dir_ / "certificate.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) return true;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "serve does not answer";
  return false;
}

testing_support::RunResult LiveServer::stop() {
  child_->signal(SIGINT);
  auto result = child_->wait(30s);
  EXPECT_TRUE(result) << "serve did not stop";
  testing_support::RunResult out = result.value_or(testing_support::RunResult{});
  all_logs_ += child_->err();
  child_.reset();
  return out;
}

std::string LiveServer::log_until(const std::string& line) {
  // Child collects output only while it waits for a needle; one that never comes makes it
  // collect for the given time.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (child_->err().find(line, log_seen_) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    child_->wait_for_stderr(std::string(1, '\0'), 20ms);
  std::size_t end = child_->err().find(line, log_seen_);
  EXPECT_NE(end, std::string::npos) << "no line " << line << " in " << child_->err().substr(log_seen_);
  end = end == std::string::npos ? child_->err().size() : end + line.size();
  std::string since = child_->err().substr(log_seen_, end - log_seen_);
  log_seen_ = end;
  return since;
}

void LiveServer::expect_quiet_log() {
  auto marker = client(Protocol::http1)->get("/v1/chunks/marker", owner_token_);
  EXPECT_EQ(marker.status, 400);
  EXPECT_EQ(log_until("request failed: invalid hash\n"), "request failed: invalid hash\n");
}

model::Content content_of(const std::string& bytes) {
  model::Content content{.hash = model::hash(bytes), .size = bytes.size(), .chunks = {}};
  for (std::size_t at = 0; at < bytes.size(); at += model::chunk_size)
    content.chunks.push_back(model::hash(std::string_view(bytes).substr(at, model::chunk_size)));
  return content;
}

}  // namespace e2e

// `verrow serve` as a process: start-up refusals, the lock held while it runs, the shared
// sign-in limit and what sign-in costs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/records.h"
#include "support/server.h"
#include "model/account_requests.h"
#include "model/content.h"
#include "model/core/hash.h"
#include "model/json_file.h"
#include "model/records.h"
#include "support/temp_dir.h"

namespace {

using testing_support::json;
using testing_support::Protocol;
using namespace std::chrono_literals;

testing_support::RunResult serve(const std::filesystem::path& root) {
  testing_support::RunOptions options;
  options.timeout = 30s;
  return testing_support::verrow({"serve", "--data", root.string()}, options);
}

// Replaces the "listen" value of server.json, keeping every other byte.
void set_listen(const std::filesystem::path& root, const std::string& old_listen, const std::string& listen) {
  std::string text = testing_support::read_file(root / "server.json");
  auto at = text.find("\"" + old_listen + "\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 1, old_listen.size(), listen);
  testing_support::write_file(root / "server.json", text);
}

TEST(Serve, StopsOnCtrlCAndHoldsTheLockUntilThen) {
  testing_support::LiveServer server;
  auto second = serve(server.root());
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.starts_with("Error: another Verrow process is using this folder")) << second.err;
  EXPECT_EQ(second.err.find("listening"), std::string::npos);
  auto device = testing_support::verrow({"device-add", "--data", server.root().string(), "--name", "x", "--output",
                                         (server.root() / "x.json").string()});
  EXPECT_EQ(device.status, 1);
  EXPECT_NE(device.err.find("another Verrow process is using this folder"), std::string::npos);

  // Idle keep-alive connections of both protocols do not hold the shutdown up.
  auto http1 = server.client(Protocol::http1);
  auto http2 = server.client(Protocol::http2);
  EXPECT_EQ(http1->get("/v1/manifest", server.owner_token()).status, 200);
  EXPECT_EQ(http2->get("/v1/manifest", server.owner_token()).status, 200);
  auto stopped = server.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_TRUE(stopped.out.empty());
}

// Commits that each hash gigabytes under the store mutex, queued behind one another on
// their own connections. A second Ctrl-C does not cut the drain short; once the drain has
// closed the connections, the commits still waiting for their turn do not run, so the
// process ends about when the one running does, with status 0.
TEST(Serve, CtrlCDrainEndsWithTheRunningHandlerAndASecondOneChangesNothing) {
  testing_support::LiveServer server;
  const std::string chunk(model::chunk_size, 'v');
  const std::string id = model::hash(chunk);
  auto client = server.client(Protocol::http2);
  ASSERT_EQ(client->call({"PUT", "/v1/chunks/" + id, chunk, {}, server.owner_token()}).status, 204);
  // One chunk named `count` times: a file of that many chunks whose hash is wrong, refused
  // only after the whole of it was hashed.
  auto slow_commit = [&](std::size_t count, const std::string& path) {
    model::Content content{.hash = model::hash("not it"), .size = count * model::chunk_size, .chunks = {}};
    content.chunks.assign(count, id);
    return json(model::Commit{.path = path, .expected = std::nullopt, .content = content});
  };
  // About four seconds a commit on this machine.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client->post_json("/v1/commit", server.owner_token(), slow_commit(250, "calibrate")).status, 400);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto count = static_cast<std::size_t>(std::clamp(250 * 4 / std::max(seconds, 0.01), 250.0, 50'000.0));
  const double each = seconds * static_cast<double>(count) / 250;

  constexpr int queued = 12;  // far more work than the drain lets finish
  std::vector<std::future<testing_support::Reply>> commits;
  for (int i = 0; i < queued; ++i)
    commits.push_back(std::async(std::launch::async, [&, i] {
      return server.client(Protocol::http2)->post_json("/v1/commit", server.owner_token(),
                                                       slow_commit(count, "slow " + std::to_string(i)));
    }));
  std::this_thread::sleep_for(1s);
  start = std::chrono::steady_clock::now();
  auto stopped = server.interrupt_twice();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_GT(took, 8.0);
  // Each commit that still ran after the drain would add about `each`.
  EXPECT_LT(took, 10.0 + each + 4.0) << "one commit takes about " << each << " s";
  int answered = 0;
  for (auto& commit : commits) answered += commit.get().status == 400;
  EXPECT_LT(answered, queued);
}

TEST(Serve, StartUpRefusals) {
  testing_support::LiveServer server;
  server.stop();
  const std::string listen = "127.0.0.1:" + std::to_string(server.port());

  set_listen(server.root(), listen, "8.8.8.8:443");
  auto result = serve(server.root());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: unsupported config or public listener\n");
  set_listen(server.root(), "8.8.8.8:443", listen);

  // The owner store must carry the server id.
  auto manifest_file = server.root() / "manifest.json";
  std::string manifest = testing_support::read_file(manifest_file);
  auto other = *model::read_json<model::Manifest>(manifest_file);
  other.store_id = "00000000-0000-4000-8000-000000000000";
  ASSERT_TRUE(model::write_json(manifest_file, other));
  result = serve(server.root());
  EXPECT_EQ(result.err, "Error: owner store identity mismatch\n");
  testing_support::write_file(manifest_file, manifest);

  auto certificate = server.root() / "certificate.pem";
  std::filesystem::rename(certificate, server.root() / "certificate.saved");
  result = serve(server.root());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(certificate.string()), std::string::npos) << result.err;
  std::filesystem::rename(server.root() / "certificate.saved", certificate);

  // Bound by someone else: the listening line first, then the bind error.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  result = serve(server.root());
  ::close(fd);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Verrow listening on https://" + listen + " (LAN only)\nError: ")) << result.err;

  std::filesystem::remove(server.root() / "server.json");
  result = serve(server.root());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_EQ(result.err.find("listening"), std::string::npos);
}

model::Login login(const testing_support::LiveServer& server, std::string username, std::string password) {
  return {.server_id = server.server_id(), .username = std::move(username), .password = std::move(password),
          .device = "mac"};
}

void set_owner_password(testing_support::Client& client, const testing_support::LiveServer& server, const std::string& password) {
  auto set = client.post_json("/v1/account/password", server.owner_token(),
                              json(model::ChangePassword{.username = "owner", .current_password = "", .password = password}));
  ASSERT_EQ(set.status, 200) << set.body;
}

TEST(Serve, SignInLimitIsSharedByEveryone) {
  testing_support::LiveServer server;
  auto client = server.client(Protocol::http2);
  set_owner_password(*client, server, "owner password 1");
  server.remember_secret("owner password 1");
  model::Login other_server = login(server, "someone", "x");
  other_server.server_id = "another";
  for (int i = 0; i < 30; ++i) EXPECT_EQ(client->post_json("/v1/login", std::nullopt, json(other_server)).status, 401);
  auto refused = client->post_json("/v1/login", std::nullopt, json(login(server, "owner", "owner password 1")));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too many sign-in attempts; wait one minute");
  server.expect_quiet_log();
}

// One Argon2id verification either way: a name no account has costs what a wrong password
// does. Medians of several tries, and a wide factor, keep scheduling noise out.
TEST(Serve, SignInCostsTheSameForAMissingUser) {
  testing_support::LiveServer server;
  auto client = server.client(Protocol::http1);
  set_owner_password(*client, server, "owner password 1");
  server.remember_secret("owner password 1");
  auto timed = [&](const model::Login& body) {
    auto start = std::chrono::steady_clock::now();
    auto reply = client->post_json("/v1/login", std::nullopt, json(body));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "Username or password is incorrect");
    return std::chrono::duration<double>(took).count();
  };
  timed(login(server, "nobody", "whatever"));  // makes the decoy hash, once
  std::vector<double> missing, wrong;
  for (int i = 0; i < 7; ++i) {
    missing.push_back(timed(login(server, "nobody", "whatever")));
    wrong.push_back(timed(login(server, "owner", "wrong password")));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double ratio = median(missing) / median(wrong);
  EXPECT_GT(ratio, 1.0 / 3) << median(missing) << " s vs " << median(wrong) << " s";
  EXPECT_LT(ratio, 3.0) << median(missing) << " s vs " << median(wrong) << " s";
}

}  // namespace

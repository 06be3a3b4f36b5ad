// Clients that break the rules, from many addresses (127.0.0.x), cannot take what Macs
// holding a device token need: strangers' bodies have room of their own, bounded per
// address; bodies that keep no pace are cut; connections without progress make way for
// newcomers, strangers' first; and the per-address bound never refuses a device.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "server/descriptor_limit.h"

namespace {

using harness::H2Client;
using harness::TlsSocket;
using namespace std::chrono_literals;

const std::string device_token = "token-of-a-known-device";

server::Routes test_routes() {
  server::Routes r;
  r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "text/plain", "hello"); });
  r.put("/v1/chunks/{id}", [](const server::Request& q) {
    return server::Response(200, "text/plain", std::to_string(q.body.size()));
  });
  r.recognise([](const server::Headers& headers) -> std::optional<std::string> {
    if (headers.find("authorization") != "Bearer " + device_token) return std::nullopt;
    return "account";
  });
  return r;
}

std::string address(int n) { return "127.0.0." + std::to_string(n); }

std::unique_ptr<TlsSocket> connect(const harness::Service& service, const std::string& alpn, int from) {
  return std::make_unique<TlsSocket>(service.port(), std::vector<std::string>{alpn}, address(from).c_str());
}

std::string put_head(std::size_t length, bool token) {
  return "PUT /v1/chunks/x HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         (token ? "Authorization: Bearer " + device_token + "\r\n" : "") + "\r\n";
}

std::optional<harness::RawAnswer> await_answer(TlsSocket& socket, std::chrono::milliseconds wait,
                                               std::string& received) {
  received += socket.receive(wait, [](const std::string& r) { return harness::parse_answer(r).has_value(); });
  return harness::parse_answer(received);
}

std::optional<harness::RawAnswer> ask(TlsSocket& socket, const std::string& bytes,
                                      std::chrono::milliseconds wait = 20s) {
  std::string received;
  if (!socket.send(bytes)) return std::nullopt;
  return await_answer(socket, wait, received);
}

// Well within the time a silent body keeps its room (10 to 20 seconds), far beyond what an
// upload of a chunk takes on loopback.
constexpr auto prompt = 8s;

// An upload on a stream of its own that announces a whole chunk and never sends a byte.
std::int32_t silent_upload(H2Client& client) {
  return client.request("PUT", "/v1/chunks/x", 0, false, {{"content-length", std::to_string(server::body_limit)}});
}

TEST(Admission, Http1StrangersCannotTakeTheBodyRoomOfOthers) {
  harness::Service service(test_routes());
  std::vector<std::unique_ptr<TlsSocket>> holding;
  // One address asks for more than its share: two bodies get room, the third waits.
  for (int i = 0; i < 3; ++i) {
    holding.push_back(connect(service, "http/1.1", 2));
    ASSERT_TRUE(holding.back()->send(put_head(server::body_limit, false) + "x"));
  }
  auto in_line = std::move(holding.back());
  holding.pop_back();
  in_line->receive(500ms);

  // A Mac signing in from elsewhere still gets room beside them.
  auto answer = ask(*connect(service, "http/1.1", 3), put_head(5, false) + "login", prompt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "5");

  // A second address takes the rest of the strangers' room, which leaves a device's upload
  // untouched.
  for (int i = 0; i < 2; ++i) {
    holding.push_back(connect(service, "http/1.1", 4));
    ASSERT_TRUE(holding.back()->send(put_head(server::body_limit, false) + "x"));
  }
  holding.back()->receive(500ms);
  answer = ask(*connect(service, "http/1.1", 5),
                    put_head(server::body_limit, true) + std::string(server::body_limit, 'c'), prompt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, std::to_string(server::body_limit));

  // A stranger now waits, until the bodies that keep no pace are cut and give their room back.
  auto late = connect(service, "http/1.1", 3);
  ASSERT_TRUE(late->send(put_head(5, false) + "login"));
  std::string received;
  EXPECT_FALSE(await_answer(*late, 1s, received).has_value());
  answer = await_answer(*late, 40s, received);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "5");
  for (auto& socket : holding) {
    socket->receive(30s);
    EXPECT_TRUE(socket->closed());
  }
}

TEST(Admission, SilentHttp2UploadsAreCutAndLeaveDevicesTheirRoom) {
  harness::Service service(test_routes());
  // Two connections of strangers with three silent uploads each ask for more than all
  // the room strangers have.
  std::vector<std::unique_ptr<TlsSocket>> sockets;
  std::vector<std::unique_ptr<H2Client>> strangers;
  for (int from : {6, 7}) {
    sockets.push_back(connect(service, "h2", from));
    strangers.push_back(std::make_unique<H2Client>(*sockets.back()));
    for (int i = 0; i < 3; ++i) silent_upload(*strangers.back());
    strangers.back()->run_until([] { return false; }, 300ms);
  }

  // A Mac's upload goes through at once beside them.
  auto mac_socket = connect(service, "h2", 8);
  H2Client mac(*mac_socket);
  auto upload = mac.request("PUT", "/v1/chunks/x", server::body_limit, true, {{"authorization", "Bearer " + device_token}});
  ASSERT_TRUE(mac.run_until([&] { return mac.streams[upload].closed; }, prompt));
  EXPECT_EQ(mac.streams[upload].status, 200);
  EXPECT_EQ(mac.streams[upload].body, std::to_string(server::body_limit));

  // The silent ones are cut, however long they keep their connections alive.
  for (std::size_t i = 0; i < strangers.size(); ++i)
    EXPECT_TRUE(strangers[i]->run_until([&] { return sockets[i]->closed(); }, 30s)) << i;
}

// The service's connection limit follows the descriptor limit it starts with: this one
// admits the fewest connections it ever does.
std::unique_ptr<harness::Service> service_with_few_connections() {
  rlimit saved{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = server::descriptor_reserve;
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto service = std::make_unique<harness::Service>(test_routes());
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  return service;
}

TEST(Admission, ConnectionsWithoutProgressMakeWayForNewcomersStrangersFirst) {
  auto service = service_with_few_connections();
  const int limit = 16;
  // Every connection from an address of its own, each with one upload that never ends.
  std::vector<std::unique_ptr<TlsSocket>> sockets;
  std::vector<std::unique_ptr<H2Client>> busy;
  for (int i = 0; i < limit; ++i) {
    sockets.push_back(connect(*service, "h2", 10 + i));
    ASSERT_TRUE(sockets.back()->ok()) << i;
    busy.push_back(std::make_unique<H2Client>(*sockets.back()));
    silent_upload(*busy.back());
    busy.back()->run_until([] { return false; }, 100ms);
  }
  // While they look busy, there is no room.
  auto refused = connect(*service, "http/1.1", 2);
  refused->receive(2s);
  EXPECT_TRUE(!refused->ok() || refused->closed());

  // Once they have made no progress for a while (10 seconds), they count as idle: a Mac
  // gets in.
  std::this_thread::sleep_for(11s);
  auto mac = connect(*service, "http/1.1", 2);
  ASSERT_TRUE(mac->ok());
  const std::string hello = "GET /v1/hello HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + device_token + "\r\n\r\n";
  auto answer = ask(*mac, hello);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "hello");

  // Newcomers after it take the place of strangers, not of the Mac, idle as it now is.
  for (int i = 0; i < 3; ++i) {
    auto stranger = connect(*service, "http/1.1", 40 + i);
    ASSERT_TRUE(stranger->ok()) << i;
    ASSERT_TRUE(ask(*stranger, "GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\n").has_value()) << i;
  }
  answer = ask(*mac, hello);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "hello");
}

// Macs behind one router share an address: however many of them, none is closed for
// another once it has shown a device's token.
TEST(Admission, ThePerAddressBoundNeverRefusesDevices) {
  harness::Service service(test_routes());
  const std::string hello = "GET /v1/hello HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + device_token + "\r\n\r\n";
  std::vector<std::unique_ptr<TlsSocket>> macs;
  for (std::size_t i = 0; i < server::peer_connection_limit + 16; ++i) {
    macs.push_back(connect(service, "http/1.1", 30));
    ASSERT_TRUE(macs.back()->ok()) << i;
    auto answer = ask(*macs.back(), hello);
    ASSERT_TRUE(answer.has_value()) << i;
  }
  for (std::size_t i = 0; i < macs.size(); ++i) {
    auto answer = ask(*macs[i], hello);
    ASSERT_TRUE(answer.has_value()) << i;
    EXPECT_EQ(answer->body, "hello");
  }
}

}  // namespace

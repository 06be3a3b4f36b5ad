// Graceful shutdown: idle connections do not hold the service, open exchanges finish, and
// what is still open after the drain limit is cut. Ctrl-C is raised in this very process:
// the service's watcher catches it, a second one changes nothing.

#include <curl/curl.h>
#include <unistd.h>

#include <condition_variable>
#include <atomic>
#include <csignal>
#include <mutex>

#include "gtest/gtest.h"
#include "harness.h"

namespace {

using harness::Protocol;
using harness::TlsSocket;
using namespace std::chrono_literals;

// A route that waits until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  bool pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    return changed.wait_for(lock, 30s, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

server::Routes test_routes(Gate& gate) {
  server::Routes r;
  r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "text/plain", "hello"); });
  r.post("/v1/slow", [&gate](const server::Request&) { return server::Response(gate.pass() ? 200 : 500, "", ""); });
  return r;
}

// A connection that has had its answer and stays open.
struct IdleHttp1 {
  explicit IdleHttp1(int port) : socket(port, {"http/1.1"}) {
    socket.send("GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\n");
    answered = harness::parse_answer(socket.receive(10s, [](const std::string& r) {
                 return harness::parse_answer(r).has_value();
               })).has_value();
  }
  TlsSocket socket;
  bool answered = false;
};

struct IdleHttp2 {
  explicit IdleHttp2(int port) : socket(port, {"h2"}), client(socket) {
    auto id = client.request("GET", "/v1/hello");
    answered = client.run_until([&] { return client.streams[id].closed; }, 10s) && client.streams[id].status == 200;
  }
  TlsSocket socket;
  harness::H2Client client;
  bool answered = false;
};

bool accepts_connections(int port) {
  int fd = harness::connect_tcp(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

TEST(Shutdown, IdleConnectionsDoNotHoldTheService) {
  Gate gate;
  harness::Service service(test_routes(gate));
  IdleHttp1 http1(service.port());
  IdleHttp2 http2(service.port());
  ASSERT_TRUE(http1.answered);
  ASSERT_TRUE(http2.answered);

  // A limit far beyond the test's patience: only closing the idle connections ends it.
  service.handle().graceful_shutdown(std::chrono::hours(1));
  auto status = service.wait_for_end(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->has_value());

  http1.socket.receive(10s);
  EXPECT_TRUE(http1.socket.closed());
  EXPECT_TRUE(http2.client.run_until([&] { return http2.socket.closed(); }, 10s));
  EXPECT_TRUE(http2.client.goaway);
  EXPECT_FALSE(accepts_connections(service.port()));
}

class CtrlC : public testing::TestWithParam<Protocol> {};

TEST_P(CtrlC, LetsTheOpenExchangeFinish) {
  Gate gate;
  harness::Service service(test_routes(gate));
  IdleHttp1 idle(service.port());
  ASSERT_TRUE(idle.answered);
  auto slow = std::async(std::launch::async, [&] {
    return service.client(GetParam())->call(harness::Call("POST", "/v1/slow", ""));
  });
  ASSERT_TRUE(gate.wait_entered());

  std::raise(SIGINT);
  std::raise(SIGINT);
  // The idle connection goes at once; the service waits for the open exchange.
  idle.socket.receive(10s);
  EXPECT_TRUE(idle.socket.closed());
  EXPECT_FALSE(service.wait_for_end(0ms).has_value());

  gate.release();
  auto reply = slow.get();
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  if (GetParam() == Protocol::http1) {
    EXPECT_EQ(reply.headers["connection"], "close");
  }
  auto status = service.wait_for_end(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->has_value());
  EXPECT_FALSE(accepts_connections(service.port()));
}

INSTANTIATE_TEST_SUITE_P(Protocols, CtrlC, testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return harness::protocol_name(info.param); });

// The one test that waits out the drain limit.
TEST(Shutdown, CtrlCCutsWhatIsStillOpenAfterTheDrainLimit) {
  Gate gate;
  harness::Service service(test_routes(gate));
  TlsSocket head(service.port(), {"http/1.1"});
  ASSERT_TRUE(head.send("GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  TlsSocket h2_socket(service.port(), {"h2"});
  harness::H2Client h2(h2_socket);
  auto stalled = h2.request("POST", "/v1/slow", 10, false);
  h2.run_until([&] { return h2.streams[stalled].sent == 10; }, 10s);

  std::raise(SIGINT);
  auto status = service.wait_for_end(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->has_value());
  head.receive(10s);
  EXPECT_TRUE(head.closed());
  EXPECT_TRUE(h2.run_until([&] { return h2_socket.closed(); }, 10s));
  EXPECT_FALSE(gate.entered);
}

// The drain limit cuts the connections while their requests wait for the blocking pool:
// the ones not begun by then never run.
TEST(Shutdown, HandlersOfConnectionsCutBeforeTheirTurnDoNotRun) {
  Gate gate;
  std::atomic<int> begun = 0;
  server::Routes routes;
  routes.post(
      "/v1/queued",
      [&](const server::Request&) {
        ++begun;
        return server::Response(gate.pass() ? 200 : 500, "", "");
      });
  harness::Service service(std::move(routes));
  TlsSocket socket(service.port(), {"h2"});
  harness::H2Client h2(socket);
  constexpr int asked = 12;  // more than the pool has threads
  for (int i = 0; i < asked; ++i) h2.request("POST", "/v1/queued");
  h2.run_until([&] { return begun > 0; }, 10s);
  ASSERT_TRUE(gate.wait_entered());
  h2.run_until([] { return false; }, 500ms);  // every free thread has taken one
  const int running = begun;
  ASSERT_LT(running, asked);

  service.handle().graceful_shutdown(0ms);
  h2.run_until([&] { return socket.closed(); }, 10s);
  gate.release();
  auto status = service.wait_for_end(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(begun, running);
}

}  // namespace

// What one client can make the service hold: bodies whose framing never ends, streams
// that are opened and never finished, connections kept open by the hundred.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::TlsSocket;
using namespace std::chrono_literals;

server::Routes test_routes() {
  server::Routes r;
  r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "text/plain", "hello"); });
  r.put("/v1/chunks/{id}", [](const server::Request& q) {
    return server::Response(200, "text/plain", std::to_string(q.body.size()));
  });
  return r;
}

// Sends `head`, then `filler` again and again, until an answer comes or `most` bytes are
// sent; then waits a little for the answer.
std::optional<harness::RawAnswer> answer_to_endless(TlsSocket& socket, const std::string& head,
                                                    const std::string& filler, std::size_t most) {
  std::string received;
  bool sending = socket.send(head);
  for (std::size_t sent = 0; sending && sent < most; sent += filler.size()) {
    received += socket.receive(0ms);
    if (harness::parse_answer(received)) return harness::parse_answer(received);
    sending = socket.send(filler);
  }
  received += socket.receive(10s, [](const std::string& r) { return harness::parse_answer(r).has_value(); });
  return harness::parse_answer(received);
}

TEST(ResourceBounds, ChunkedFramingThatNeverEndsIsRefused) {
  harness::Service service(test_routes());
  const std::string chunked = "PUT /v1/chunks/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string label, start, filler;
  } cases[] = {
      {"a size line of zeros", "", std::string(65536, '0')},
      {"a chunk extension", "1;name=", std::string(65536, 'v')},
      {"a trailer field", "1\r\nx\r\n0\r\nX-Trailer: ", std::string(65536, 't')},
      {"trailer fields without end", "0\r\n", [] {
         std::string fields;
         while (fields.size() < 65536) fields += "X-T: v\r\n";
         return fields;
       }()},
  };
  // Far past the body limit: a server that keeps what it cannot parse never answers.
  const std::size_t most = 4 * server::body_limit;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TlsSocket socket(service.port(), {"http/1.1"});
    ASSERT_TRUE(socket.ok());
    auto answer = answer_to_endless(socket, chunked + c.start, c.filler, most);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->head.find("Connection: close"), std::string::npos);
  }

  // Framing of ordinary size, extensions and trailers included, is taken.
  TlsSocket socket(service.port(), {"http/1.1"});
  socket.send(chunked + "3;a=b\r\nabc\r\n" + std::string(8, '0') + "2\r\nde\r\n0\r\nX-Trailer: " +
              std::string(1000, 't') + "\r\n\r\n");
  auto answer = harness::parse_answer(
      socket.receive(10s, [](const std::string& r) { return harness::parse_answer(r).has_value(); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "5");
}

// Opens `count` uploads that announce a whole body and never end, and lets the connection
// run for a while; gives what the client could send of them.
std::size_t hold_uploads(harness::H2Client& h2, int count) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(h2.request("PUT", "/v1/chunks/x", server::body_limit, false,
                             {{"content-length", std::to_string(server::body_limit)}}));
  h2.run_until([] { return false; }, 3s);
  std::size_t sent = 0;
  for (std::int32_t id : ids) sent += h2.streams[id].sent;
  return sent;
}

TEST(ResourceBounds, Http2BodiesAreHeldWithinABudgetPerConnectionAndInTotal) {
  harness::Service service(test_routes());
  // Far below what 99 open uploads announce (about 400 MiB), well above what the budgets
  // allow.
  const std::size_t per_connection = 4 * server::body_limit;
  auto first_socket = std::make_unique<TlsSocket>(service.port(), std::vector<std::string>{"h2"});
  auto first = std::make_unique<harness::H2Client>(*first_socket);
  std::size_t held_first = hold_uploads(*first, 99);
  EXPECT_GT(held_first, server::body_limit);
  EXPECT_LT(held_first, per_connection);
  // The hundredth stream is still served beside them.
  auto hello = first->request("GET", "/v1/hello");
  ASSERT_TRUE(first->run_until([&] { return first->streams[hello].closed; }, 10s));
  EXPECT_EQ(first->streams[hello].status, 200);

  TlsSocket second_socket(service.port(), {"h2"});
  harness::H2Client second(second_socket);
  std::size_t held_second = hold_uploads(second, 99);
  EXPECT_LT(held_first + held_second, 2 * per_connection);

  // With the total held by the two, a third connection's upload waits for what the first
  // gives back when it goes.
  TlsSocket third_socket(service.port(), {"h2"});
  harness::H2Client third(third_socket);
  auto upload = third.request("PUT", "/v1/chunks/x", server::body_limit);
  third.run_until([&] { return third.streams[upload].closed; }, 1s);
  first.reset();
  first_socket.reset();
  ASSERT_TRUE(third.run_until([&] { return third.streams[upload].closed; }, 30s));
  EXPECT_EQ(third.streams[upload].status, 200);
  EXPECT_EQ(third.streams[upload].body, std::to_string(server::body_limit));
}

TEST(ResourceBounds, IdleConnectionsOfOnePeerMakeRoomForNewOnes) {
  harness::Service service(test_routes());
  const std::size_t extra = 8;
  std::vector<std::unique_ptr<TlsSocket>> idle;
  for (std::size_t i = 0; i < server::peer_connection_limit + extra; ++i) {
    idle.push_back(std::make_unique<TlsSocket>(service.port(), std::vector<std::string>{"http/1.1"}));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  // A connection with a request in hand is not closed for a newcomer.
  TlsSocket busy(service.port(), {"http/1.1"});
  ASSERT_TRUE(busy.send("PUT /v1/chunks/x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\na"));

  TlsSocket newcomer(service.port(), {"http/1.1"});
  ASSERT_TRUE(newcomer.send("GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto answer = harness::parse_answer(
      newcomer.receive(10s, [](const std::string& r) { return harness::parse_answer(r).has_value(); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "hello");
  // The busy one goes on (its body soon, before it could count as stalled).
  ASSERT_TRUE(busy.send("bc"));
  answer = harness::parse_answer(busy.receive(10s, [](const std::string& r) { return harness::parse_answer(r).has_value(); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "3");

  // The oldest idle ones went, the newest stayed.
  std::size_t closed = 0;
  for (auto& socket : idle) {
    socket->receive(100ms);
    closed += socket->closed();
  }
  EXPECT_GE(closed, extra + 2);
  for (std::size_t i = 0; i < extra + 2; ++i) EXPECT_TRUE(idle[i]->closed()) << i;
  EXPECT_FALSE(idle.back()->closed());
}

}  // namespace

// What one client can make the service hold: bodies whose framing never ends, streams
// that are opened and never finished, connections kept open by the hundred.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

// Clients that stall, stop halfway or send malformed HTTP/1.1 and HTTP/2 cost the service
// nothing but their own connection.

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "gtest/gtest.h"
#include "harness.h"
#include "support/h2_raw.h"

namespace {

using harness::Protocol;
using harness::TlsSocket;
using namespace std::chrono_literals;

// The chunk PUT answers with the size of the body it got, so a test can see how much the server
// buffered.
server::Routes test_routes() {
  server::Routes r;
  r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "text/plain", "hello"); });
  r.put("/v1/chunks/{id}", [](const server::Request& q) {
    return server::Response(200, "text/plain", std::to_string(q.body.size()));
  });
  r.put("/v1/stored/{id}", [](const server::Request&) { return server::empty_answer(); });
  r.post_json<std::string>("/v1/commit", [](const server::Request&, std::string) { return server::empty_answer(); });
  return r;
}

// Each protocol gets a new libcurl client, so this checks that fresh connections are still served
// after the hostile ones.
void expect_serving(const harness::Service& service) {
  for (Protocol protocol : {Protocol::http1, Protocol::http2}) {
    SCOPED_TRACE(harness::protocol_name(protocol));
    auto reply = service.client(protocol)->call(harness::get("/v1/hello"));
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, "hello");
  }
}

// Reading stops as soon as a whole answer parses, or after 10 s; a connection closed before any
// answer gives nothing.
std::optional<harness::RawAnswer> exchange(TlsSocket& socket, const std::string& bytes) {
  socket.send(bytes);
  std::string received = socket.receive(10s, [](const std::string& r) { return harness::parse_answer(r).has_value(); });
  return harness::parse_answer(received);
}

// ---- HTTP/2 frames by hand --------------------------------------------------------------

using namespace testing_support::h2;

// HPACK literal without indexing, name given by its static-table index.
std::string literal(std::uint8_t name_index, const std::string& value) {
  // Layout: the index byte, one length byte, then the value; literal(4, "/v1/hello") is 1 + 1 + 9
  // = 11 bytes.
  return std::string(1, static_cast<char>(name_index)) + static_cast<char>(value.size()) + value;
}
// GET https://127.0.0.1/v1/hello
const std::string get_block = "\x82\x87" + literal(4, "/v1/hello") + literal(1, "127.0.0.1");
// An empty SETTINGS frame on stream 0, used both as the client's opening settings and as the unit
// of the flood below.
const std::string settings = frame(SETTINGS, 0, 0, "");

TEST(HostileInput, StalledHandshakesCostOnlyTheirConnections) {
  harness::Service service(test_routes());
  // `silent` never sends a byte; `partial` sends eleven and stops, and both stay open while the
  // service is checked.
  int silent = harness::connect_tcp(service.port());
  int partial = harness::connect_tcp(service.port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(partial, 0);
  const char hello_start[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
  // sizeof counts the terminating NUL, which the minus one leaves out.
  ASSERT_GT(write(partial, hello_start, sizeof hello_start - 1), 0);
  expect_serving(service);
  close(silent);
  close(partial);
}

TEST(HostileInput, HalfSentRequestsCostOnlyTheirConnections) {
  harness::Service service(test_routes());
  TlsSocket head(service.port(), {"http/1.1"});
  // A head with no end of headers, and below a body that announces 100 bytes but sends 3.
  ASSERT_TRUE(head.send("GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait"));
  TlsSocket body(service.port(), {"http/1.1"});
  ASSERT_TRUE(body.send("PUT /v1/chunks/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc"));

  TlsSocket h2_socket(service.port(), {"h2"});
  harness::H2Client h2(h2_socket);
  // Ten bytes with end_body false: the upload defers after them and the stream never ends.
  auto stalled = h2.request("PUT", "/v1/chunks/x", 10, false);
  auto other = h2.request("GET", "/v1/hello");
  // The other stream of the same connection is answered while the first one waits.
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[other].closed; }, 10s));
  EXPECT_EQ(h2.streams[other].status, 200);
  // The stalled stream is still open, with no answer and no reset.
  EXPECT_FALSE(h2.streams[stalled].closed);
  expect_serving(service);
}

TEST(HostileInput, MalformedHttp1Requests) {
  harness::Service service(test_routes());
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string label, bytes;
    int status;  // of the answer; 0: the connection just closes
  } cases[] = {
      {"binary garbage", std::string("\x00\x01\x02\xff garbage\r\n\r\n", 15), 400},
      {"no version", "GET /v1/hello\r\n\r\n", 400},
      {"header without colon", "GET /v1/hello HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      {"bad content length", "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", 400},
      {"two content lengths", "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
      {"bad chunk size", "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk over the limit", "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n",
       413},
      {"announced length over the limit",
       "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Content-Length: 4195329\r\n\r\n", 413},
      {"huge length", "PUT /v1/chunks/x HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      {"head over the header limit", "GET /v1/hello HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
      {"line without end", "GET /v1/hello HTTP/1.1\r\nX-Big: " + std::string(70000, 'a'), 431},
      {"HTTP/2 preface over HTTP/1.1", preface, 400},
      {"unknown method", "BREW /v1/hello HTTP/1.1\r\n" + host + "\r\n", 405},
      {"absolute target", "GET https://127.0.0.1/v1/hello HTTP/1.1\r\n" + host + "\r\n", 404},
      {"HTTP/1.0", "GET /v1/hello HTTP/1.0\r\n\r\n", 200},
  };
  // Each case gets its own connection; the ASSERT stops at the first case that brings no answer at
  // all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TlsSocket socket(service.port(), {"http/1.1"});
    ASSERT_TRUE(socket.ok());
    auto answer = exchange(socket, c.bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
  }
  expect_serving(service);
}

TEST(HostileInput, PipelinedRequestsAreAnsweredInOrder) {
  harness::Service service(test_routes());
  TlsSocket socket(service.port(), {"http/1.1"});
  // The second path has no route, so a 404 after the 200 shows both were answered and in order.
  std::string two = "GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\nGET /v1/nothing HTTP/1.1\r\nHost: a\r\n\r\n";
  socket.send(two);
  std::string received = socket.receive(10s, [](const std::string& r) {
    auto first = harness::parse_answer(r);
    // The second answer starts after the first head and body: a head of H bytes and the body
    // "hello" put it at offset H + 5.
    return first && harness::parse_answer(r.substr(first->head.size() + first->body.size())).has_value();
  });
  auto first = harness::parse_answer(received);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto second = harness::parse_answer(received.substr(first->head.size() + first->body.size()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);
}

TEST(HostileInput, ProtocolWithoutAlpnFollowsThePreface) {
  harness::Service service(test_routes());
  // No ALPN is offered here, so the HTTP/1.1 request line itself has to select the protocol.
  TlsSocket http1(service.port(), {});
  EXPECT_EQ(http1.alpn(), "");
  auto answer = exchange(http1, "GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello");

  TlsSocket http2(service.port(), {});
  // This session's first bytes are the HTTP/2 preface, which has to select HTTP/2 on a connection
  // without ALPN.
  harness::H2Client h2(http2);
  auto id = h2.request("GET", "/v1/hello");
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[id].closed; }, 10s));
  EXPECT_EQ(h2.streams[id].body, "hello");
}

TEST(HostileInput, Http2RefusesAnOversizedBodyAsSoonAsItPassesTheLimit) {
  harness::Service service(test_routes());
  TlsSocket socket(service.port(), {"h2"});
  harness::H2Client h2(socket);
  // Neither announced nor ended: the answer can only come from counting the DATA.
  auto id = h2.request("PUT", "/v1/chunks/x", server::body_limit + 1, false);
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[id].closed; }, 30s));
  EXPECT_EQ(h2.streams[id].status, 413);
  // NO_ERROR means the service answered and closed the stream normally rather than resetting it.
  EXPECT_EQ(h2.streams[id].error_code, NGHTTP2_NO_ERROR);
  // Announced too long: refused before the body.
  auto announced = h2.request("PUT", "/v1/chunks/x", server::body_limit + 1, true, {{"content-length", "4195329"}});
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[announced].closed; }, 30s));
  EXPECT_EQ(h2.streams[announced].status, 413);
  // The answer came before the client could send the body whole.
  EXPECT_LT(h2.streams[announced].sent, server::body_limit + 1);
  // A JSON route judges the content type first.
  auto not_json = h2.request("POST", "/v1/commit", server::body_limit + 1, false, {{"content-type", "text/plain"}});
  auto json = h2.request("POST", "/v1/commit", server::body_limit + 1, false, {{"content-type", "application/json"}});
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[not_json].closed && h2.streams[json].closed; }, 30s));
  EXPECT_EQ(h2.streams[not_json].status, 415);
  EXPECT_EQ(h2.streams[json].status, 413);
  EXPECT_EQ(h2.streams[json].body, "Failed to buffer the request body: length limit exceeded");
  // The connection goes on.
  auto next = h2.request("GET", "/v1/hello");
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[next].closed; }, 10s));
  EXPECT_EQ(h2.streams[next].status, 200);
}

TEST(HostileInput, Http2HeaderListOverTheLimit) {
  harness::Service service(test_routes());
  TlsSocket socket(service.port(), {"h2"});
  harness::H2Client h2(socket);
  // The 70000-byte value fits only because H2Client raised its send limit for header blocks; the
  // refusal comes on this stream.
  auto id = h2.request("GET", "/v1/hello", 0, true, {{"x-big", std::string(70000, 'a')}});
  ASSERT_TRUE(h2.run_until([&] { return h2.streams[id].closed; }, 10s));
  EXPECT_EQ(h2.streams[id].status, 431);
}

TEST(HostileInput, MalformedHttp2Frames) {
  harness::Service service(test_routes());
  // The preface and an empty SETTINGS frame: a valid opening for the cases that need one.
  const std::string start = preface + settings;
  struct Case {
    std::string label, bytes;
  } cases[] = {
      {"wrong preface", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n" + settings},
      {"garbage after the preface", preface + std::string(64, '\xff')},
      // A head that announces 16 MiB - 1 bytes, none of which follow.
      {"frame longer than allowed", start + std::string("\xff\xff\xff") + frame(DATA, 0, 1, "").substr(3)},
      {"settings of odd length", preface + frame(SETTINGS, 0, 0, "12345")},
      {"settings on a stream", preface + frame(SETTINGS, 0, 1, "")},
      {"zero window update", start + frame(WINDOW_UPDATE, 0, 0, std::string(4, '\0'))},
      {"data on stream 0", start + frame(DATA, 0, 0, "abc")},
      {"data on an idle stream", start + frame(DATA, END_STREAM, 1, "abc")},
      {"headers on stream 0", start + frame(HEADERS, END_HEADERS | END_STREAM, 0, get_block)},
      {"headers on an even stream", start + frame(HEADERS, END_HEADERS | END_STREAM, 2, get_block)},
      {"broken header compression", start + frame(HEADERS, END_HEADERS | END_STREAM, 1, std::string(16, '\xff'))},
      {"request without a path", start + frame(HEADERS, END_HEADERS | END_STREAM, 1, "\x82\x87" + literal(1, "a"))},
      {"continuation without headers", start + frame(CONTINUATION, END_HEADERS, 1, get_block)},
      {"headers never ended", start + frame(HEADERS, 0, 1, get_block) + frame(DATA, 0, 1, "x")},
      {"stream depending on itself", start + frame(PRIORITY, 0, 1, std::string("\x00\x00\x00\x01\x10", 5))},
      {"reset of an idle stream", start + frame(RST_STREAM, 0, 1, std::string(4, '\0'))},
      {"ping of wrong length", start + frame(PING, 0, 0, "abc")},
      {"requests after goaway",
       start + frame(GOAWAY, 0, 0, std::string(8, '\0')) + frame(HEADERS, END_HEADERS | END_STREAM, 1, get_block)},
      {"data past the end of its stream",
       start + frame(HEADERS, END_HEADERS | END_STREAM, 1, get_block) + frame(DATA, 0, 1, "late")},
      {"more data than announced", start +
                                       frame(HEADERS, END_HEADERS, 1,
                                             "\x83\x87" + literal(4, "/v1/chunks/x") + literal(1, "a") +
                                                 std::string("\x0f\x0d\x01") + "2") +
                                       frame(DATA, END_STREAM, 1, "toolong")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TlsSocket socket(service.port(), {"h2"});
    ASSERT_TRUE(socket.ok());
    socket.send(c.bytes);
    // Nothing is asserted per case; the service's survival is checked once by expect_serving at
    // the end.
    socket.receive(500ms);  // the service's reaction, if any: a reset stream or a GOAWAY and a close
  }
  // More streams than allowed at once, each left open.
  {
    TlsSocket socket(service.port(), {"h2"});
    std::string many = start;
    // 200 HEADERS frames on the odd ids 1 to 399, none of them ending its stream.
    for (std::uint32_t id = 1; id < 2 * 200; id += 2) many += frame(HEADERS, END_HEADERS, id, get_block);
    socket.send(many);
    socket.receive(200ms);
  }
  // A flood of settings frames.
  {
    TlsSocket socket(service.port(), {"h2"});
    std::string flood = preface;
    // 20000 empty SETTINGS frames, each of which HTTP/2 requires the service to acknowledge.
    for (int i = 0; i < 20000; ++i) flood += settings;
    socket.send(flood);
    socket.receive(2s);
  }
  expect_serving(service);
}

// libcurl resets every stream whose answer has no body once it is done with it, well after
// the answer went out. A sync sends thousands of those on one connection; they are no flood.
TEST(HostileInput, ResetsOfAnsweredStreamsKeepTheConnection) {
  harness::Service service(test_routes());
  auto client = service.client(Protocol::http2);
  long connections = 0;
  // 1500 PUTs in sequence on one libcurl client; new_connections is summed over all replies.
  for (int i = 0; i < 1500; ++i) {
    auto reply = client->call(harness::Call("PUT", "/v1/stored/x", "body"));
    ASSERT_EQ(reply.code, CURLE_OK) << "request " << i;
    ASSERT_EQ(reply.status, 204);
    connections += reply.new_connections;
  }
  // One connection in all: the first call opened it and no reset made the service drop it.
  EXPECT_EQ(connections, 1);
}

// Requests reset while still in progress are rationed; past the ration the connection ends.
TEST(HostileInput, RapidResetsEndTheConnection) {
  harness::Service service(test_routes());
  TlsSocket socket(service.port(), {"h2"});
  harness::H2Client h2(socket);
  // Up to 30 batches of 50, 1500 resets in all; the loop stops early once a GOAWAY arrives.
  for (int batch = 0; batch < 30 && !h2.goaway; ++batch) {
    std::vector<std::int32_t> ids;
    // body_size 0 with end_body false sends headers only, so every request is still in progress
    // when it is reset.
    for (int i = 0; i < 50; ++i) ids.push_back(h2.request("PUT", "/v1/chunks/x", 0, false));
    h2.run_until([] { return false; }, 20ms);  // the heads go out; the bodies never come
    for (auto id : ids) h2.reset(id);
    h2.run_until([] { return false; }, 20ms);
  }
  // The GOAWAY may come only after the last batch, so it is waited for up to 5 s more.
  EXPECT_TRUE(h2.run_until([&] { return h2.goaway; }, 5s));
  expect_serving(service);
}

// The session ended for its resets sends no more answers, so the requests that the same
// input completed must not run either: a commit could be applied with its answer lost.
TEST(HostileInput, RequestsCompletedBesideTheLastResetDoNotRun) {
  // Declared before the service, so it outlives the service and its handler.
  std::atomic<int> runs = 0;
  server::Routes routes;
  routes.get("/v1/counted", [&](const server::Request&) {
    ++runs;
    return server::empty_answer();
  });
  harness::Service service(std::move(routes));
  TlsSocket socket(service.port(), {"h2"});
  ASSERT_TRUE(socket.ok());
  // A request left open on an unknown path, then reset: each pair spends one of the ration.
  const std::string open_block = "\x82\x87\x84" + literal(1, "127.0.0.1");
  const std::string counted_block = "\x82\x87" + literal(4, "/v1/counted") + literal(1, "127.0.0.1");
  std::uint32_t id = 1;
  auto reset_pair = [&] {
    // HEADERS without END_STREAM, then RST_STREAM with a zero error code on the same id; each pair
    // uses one odd id.
    std::string pair = frame(HEADERS, END_HEADERS, id, open_block) + frame(RST_STREAM, 0, id, std::string(4, '\0'));
    id += 2;
    return pair;
  };
  std::string spend = preface + settings;
  // 925 pairs take ids 1 to 1849, so `last` starts at 1851.
  for (int i = 0; i < 925; ++i) spend += reset_pair();
  ASSERT_TRUE(socket.send(spend));
  // One input that passes the ration halfway, with a complete request after every reset.
  std::string last;
  for (int i = 0; i < 150; ++i) {
    last += reset_pair();
    // A complete request after every reset; 150 rounds use 300 ids.
    last += frame(HEADERS, END_HEADERS | END_STREAM, id, counted_block);
    id += 2;
  }
  ASSERT_TRUE(socket.send(last));
  // Reading ends when the peer closes (receive sets closed) or after 10 s.
  socket.receive(10s, [&](const std::string&) { return socket.closed(); });
  EXPECT_TRUE(socket.closed());
  // None of the 150 counted requests ran.
  EXPECT_EQ(runs, 0);
}

// Random corruptions of valid requests; the service must survive every one.
TEST(HostileInput, CorruptedRequests) {
  harness::Service service(test_routes());
  const std::string http1 = "PUT /v1/chunks/x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello";
  const std::string http2 = preface + settings + frame(HEADERS, END_HEADERS, 1, "\x83\x87" + literal(4, "/v1/chunks/x") +
                                                                                 literal(1, "a")) +
                            frame(DATA, END_STREAM, 1, "hello");
  // A fixed seed gives the same corruptions on every run; odd rounds use HTTP/2.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    bool h2 = round % 2 == 1;
    std::string bytes = h2 ? http2 : http1;
    std::size_t start = h2 ? preface.size() : 0;  // a broken preface is covered above
    // Overwrites 1 to 4 bytes at random offsets past `start`; a new byte can equal the old one,
    // leaving the input valid.
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
      bytes[start + random() % (bytes.size() - start)] = static_cast<char>(random() % 256);
    SCOPED_TRACE(round);
    TlsSocket socket(service.port(), {h2 ? "h2" : "http/1.1"});
    ASSERT_TRUE(socket.ok());
    socket.send(bytes);
    // Only 100 ms for a reaction; survival is checked by expect_serving after all 60 rounds.
    socket.receive(100ms);
  }
  expect_serving(service);
}

}  // namespace

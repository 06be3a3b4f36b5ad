// What an HTTP/2 client may send: each stream its whole body room as one window once it has
// room, and nothing beyond, whether the client acknowledged the server's settings or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h2_raw_socket.h"

namespace {

using harness::RawH2;
using namespace testing_support::h2;
using namespace std::chrono_literals;

server::Routes test_routes() {
  server::Routes r;
  r.put("/v1/chunks/{id}", [](const server::Request& q) {
    return server::Response(200, "text/plain", std::to_string(q.body.size()));
  });
  return r;
}

constexpr std::size_t chunk = 4194304;
const Fields announced{{"content-length", std::to_string(chunk)}};
// The body room of one connection, of one address without a device token, and of all
// together.
constexpr std::size_t connection_room = 3 * server::body_limit;
constexpr std::size_t stranger_address_room = 2 * server::body_limit;
constexpr std::size_t total_room = 6 * server::body_limit;

// Sends up to `size` bytes within the windows the server grants, waiting for them up to
// `wait`; the bytes sent.
std::size_t send_granted(RawClient& client, std::uint32_t id, std::size_t size, bool end, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t sent = 0;
  while (sent < size && std::chrono::steady_clock::now() < deadline && !client.closed()) {
    std::size_t n = client.data_within_window(id, size - sent, end);
    sent += n;
    if (n == 0)
      client.run_until([&] { return std::min(client.streams[id].window, client.connection_window) > 0; }, 100ms);
  }
  return sent;
}

TEST(H2FlowControl, AStreamGetsItsWholeBodyAsOneWindow) {
  harness::Service service(test_routes());
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged ? "settings acknowledged" : "settings never acknowledged");
    RawH2 raw(service.port(), {}, acknowledged);
    RawClient& client = raw.client;
    if (acknowledged) {
      ASSERT_TRUE(client.run_until([&] { return client.server_settings_seen; }, 10s));
    }
    auto id = client.open("PUT", "/v1/chunks/x", announced, false);
    ASSERT_TRUE(client.run_until([&] { return client.streams[id].updates > 0; }, 10s));
    client.run_until([] { return false; }, 200ms);
    EXPECT_EQ(client.streams[id].updates, 1u);
    // Counted from the window the client starts the stream with; a byte more lets it end
    // the stream with an empty frame.
    EXPECT_EQ(client.streams[id].window, static_cast<std::int64_t>(chunk + 1));
    ASSERT_EQ(send_granted(client, id, chunk, true, 60s), chunk);
    ASSERT_TRUE(client.run_until([&] { return client.streams[id].ended; }, 30s));
    EXPECT_EQ(client.streams[id].status, 200);
    EXPECT_EQ(client.streams[id].body, std::to_string(chunk));
    EXPECT_EQ(client.streams[id].updates, 1u);
  }
}

TEST(H2FlowControl, DataBeyondTheWindowIsAFlowControlError) {
  harness::Service service(test_routes());
  for (bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged ? "settings acknowledged" : "settings never acknowledged");
    RawH2 raw(service.port(), {}, acknowledged);
    RawClient& client = raw.client;
    if (acknowledged) {
      ASSERT_TRUE(client.run_until([&] { return client.server_settings_seen; }, 10s));
    }
    // Two bodies take the room of a stranger's address; the third has none, so no window.
    std::vector<std::uint32_t> roomed;
    for (std::size_t i = 0; i < stranger_address_room / server::body_limit; ++i) roomed.push_back(client.open("PUT", "/v1/chunks/x", announced, false));
    auto waiting = client.open("PUT", "/v1/chunks/x", announced, false);
    ASSERT_TRUE(client.run_until(
        [&] { return std::all_of(roomed.begin(), roomed.end(), [&](auto id) { return client.streams[id].updates > 0; }); },
        10s));
    // What the client may send without any grant: the default window until it takes in
    // the server's settings, nothing after.
    ASSERT_TRUE(client.data(waiting, acknowledged ? 0 : default_window, false));
    client.run_until([] { return false; }, 300ms);
    EXPECT_EQ(client.streams[waiting].updates, 0u);
    EXPECT_FALSE(client.streams[waiting].reset.has_value());
    EXPECT_FALSE(client.goaway.has_value());
    // One byte more.
    client.data(waiting, 1, false);
    ASSERT_TRUE(client.run_until([&] { return client.streams[waiting].reset || client.goaway; }, 10s));
    EXPECT_EQ(client.streams[waiting].reset ? *client.streams[waiting].reset : *client.goaway, FLOW_CONTROL_ERROR);
  }
}

// Streams by the hundred that send all the window they get, never ending their bodies, on
// connections that never acknowledge the settings: each connection can send its room and
// the default window once, however long it goes on.
TEST(H2FlowControl, ManyStreamsGetNoMoreThanTheRoomOfTheirBodies) {
  harness::Service service(test_routes());
  std::vector<std::unique_ptr<RawH2>> connections;
  std::vector<std::vector<std::uint32_t>> ids(3);
  for (int c = 0; c < 3; ++c) {
    connections.push_back(std::make_unique<RawH2>(service.port()));
    for (int i = 0; i < 100; ++i) ids[c].push_back(connections[c]->client.open("PUT", "/v1/chunks/x", announced, false));
  }
  std::vector<std::map<std::uint32_t, std::size_t>> sent(3);
  auto deadline = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int c = 0; c < 3; ++c) {
      RawClient& client = connections[c]->client;
      for (auto id : ids[c]) sent[c][id] += client.data_within_window(id, chunk - 1 - sent[c][id], false);
      client.run_until([] { return false; }, 20ms);
    }
  }
  std::size_t total = 0;
  for (int c = 0; c < 3; ++c) {
    std::size_t on_connection = 0, granted = 0;
    for (auto& [id, n] : sent[c]) on_connection += n;
    for (auto id : ids[c]) granted += connections[c]->client.streams[id].updates > 0;
    EXPECT_FALSE(connections[c]->client.goaway.has_value()) << c;
    // Only streams with room got any window.
    EXPECT_LE(granted, connection_room / chunk) << c;
    EXPECT_LE(on_connection, connection_room + default_window) << c;
    total += on_connection;
  }
  EXPECT_GT(total, 3 * default_window);  // the clients did send
  EXPECT_LE(total, total_room + 3 * default_window);
}

}  // namespace

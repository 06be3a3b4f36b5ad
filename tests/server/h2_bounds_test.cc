// What one HTTP/2 client can make the service hold besides bodies: answers it does not
// read, header lists of streams it never ends, and resets of streams in progress, which
// are rationed per address rather than per connection.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "h2_raw_socket.h"

namespace {

using harness::RawH2;
using namespace testing_support::h2;
using namespace std::chrono_literals;
using Settings = std::vector<std::pair<std::uint16_t, std::uint32_t>>;

constexpr std::size_t chunk = 4194304;

// Every request counts as one of a device of one account.
std::optional<std::string> one_reader(const server::Headers&) { return "reader"; }

std::string window_update(std::uint32_t stream, std::uint32_t increment) {
  std::string payload;
  for (int shift : {24, 16, 8, 0}) payload += static_cast<char>((increment >> shift) & 0xff);
  return frame(WINDOW_UPDATE, 0, stream, payload);
}

void expect_hello(RawClient& client) {
  auto id = client.open("GET", "/v1/hello");
  ASSERT_TRUE(client.run_until([&] { return client.streams[id].ended || client.streams[id].reset; }, 10s));
  EXPECT_EQ(client.streams[id].status, 200);
}

// A reader that opens no window gets no answer made: its requests wait before they run.
// One that opens a little holds a few answers per connection, not one per stream.
TEST(H2Answers, ReadersThatTakeNothingHoldNoAnswers) {
  harness::CountedChunks counted{chunk, one_reader};
  harness::Service service(counted.routes());
  RawH2 closed(service.port(), {{INITIAL_WINDOW_SIZE, 0}}, true);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(closed.client.open("GET", "/v1/chunks/c"));
  closed.client.run_until([] { return false; }, 1s);
  EXPECT_EQ(counted.runs, 0);
  // Opening one stream's window starts its answer, and only that one.
  closed.client.send(window_update(ids[7], 1000));
  ASSERT_TRUE(closed.client.run_until([&] { return closed.client.streams[ids[7]].body.size() == 1000; }, 10s));
  EXPECT_EQ(closed.client.streams[ids[7]].status, 200);
  EXPECT_EQ(counted.runs, 1);

  RawH2 narrow(service.port(), {{INITIAL_WINDOW_SIZE, 1}}, true);
  for (int i = 0; i < 100; ++i) narrow.client.open("GET", "/v1/chunks/c");
  narrow.client.run_until([] { return false; }, 1s);
  EXPECT_LE(counted.runs, 1 + 4);
  EXPECT_GE(counted.runs, 2);
  // Another connection is served beside them.
  RawH2 other(service.port(), {}, true);
  expect_hello(other.client);
}

// Devices of one account that read one byte of each answer, from three addresses, hold
// no more than that account's share: a device of another account is answered beside them
// at once, not when the slow readers are cut off for making no progress.
TEST(H2Answers, OneAccountsSlowReadersLeaveRoomForAnother) {
  harness::CountedChunks counted{chunk, harness::slow_or_other_account};
  harness::Service service(counted.routes());
  std::vector<std::unique_ptr<RawH2>> slow;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
    slow.push_back(std::make_unique<RawH2>(service.port(), Settings{{INITIAL_WINDOW_SIZE, 1}}, true, source));
    for (int i = 0; i < 8; ++i) slow.back()->client.open("GET", "/v1/chunks/c", {{"authorization", "Bearer slow"}});
  }
  for (int round = 0; round < 10; ++round)
    for (auto& reader : slow) reader->client.run_until([] { return false; }, 50ms);
  // Each answer keeps a chunk's room while it waits for its reader: eight fill the share.
  EXPECT_GE(counted.runs, 4);
  EXPECT_LE(counted.runs, 8);

  RawH2 other(service.port(), {}, true, "127.0.0.5");
  auto id = other.client.open("GET", "/v1/chunks/c", {{"authorization", "Bearer other"}});
  EXPECT_TRUE(other.client.run_until([&] { return other.client.streams[id].body.size() > 0; }, 20s));
  EXPECT_EQ(other.client.streams[id].status, 200);
  // A stranger's request takes nothing of the devices' room either.
  RawH2 stranger(service.port(), {}, true, "127.0.0.6");
  expect_hello(stranger.client);
}

// Header lists near the limit of one stream, on streams that never end: one fits in what a
// connection may hold, the next is refused, and room comes back when a stream goes.
TEST(H2HeaderBudget, StreamsBeyondTheConnectionsHeaderRoomAreRefused) {
  harness::CountedChunks counted{chunk, one_reader};
  harness::Service service(counted.routes());
  RawH2 raw(service.port(), {}, true);
  RawClient& client = raw.client;
  ASSERT_TRUE(client.run_until([&] { return client.server_settings_seen; }, 10s));
  const Fields big{{"x-pad", std::string(60000, 'p')}};
  auto first = client.open("PUT", "/v1/chunks/x", big, false);
  auto second = client.open("PUT", "/v1/chunks/x", big, false);
  ASSERT_TRUE(client.run_until([&] { return client.streams[second].reset.has_value(); }, 10s));
  EXPECT_EQ(*client.streams[second].reset, REFUSED_STREAM);
  EXPECT_FALSE(client.streams[first].reset.has_value());
  EXPECT_FALSE(client.goaway.has_value());
  // A request of ordinary size still fits beside them.
  expect_hello(client);
  client.reset(first);
  auto again = client.open("PUT", "/v1/chunks/x", big, true);
  ASSERT_TRUE(client.run_until([&] { return client.streams[again].ended || client.streams[again].reset; }, 10s));
  EXPECT_EQ(client.streams[again].status, 204);
}

// Long header lists kept by many connections of one address: beyond what each connection
// holds of its own, they share a room of the address (and of all), so later ones are
// refused; an ordinary request still fits, another address still has room, and the room
// comes back when the connections go.
TEST(H2HeaderBudget, LongHeaderListsOfOneAddressShareItsRoom) {
  harness::CountedChunks counted{chunk, one_reader};
  harness::Service service(counted.routes());
  const Fields big{{"x-pad", std::string(60000, 'p')}};
  // A connection from `source` with a stream that keeps a long header list, and whether
  // the list was taken in; the ordinary request after it is answered all the same.
  auto hold = [&](const char* source) {
    auto raw = std::make_unique<RawH2>(service.port(), Settings{}, true, source);
    auto id = raw->client.open("PUT", "/v1/chunks/x", big, false);
    expect_hello(raw->client);
    bool kept = !raw->client.streams[id].reset.has_value();
    if (!kept) {
      EXPECT_EQ(*raw->client.streams[id].reset, REFUSED_STREAM);
    }
    return std::pair{std::move(raw), kept};
  };
  std::vector<std::unique_ptr<RawH2>> held;
  int kept = 0;
  for (int i = 0; i < 24; ++i) {
    auto [raw, in] = hold("127.0.0.7");
    kept += in;
    held.push_back(std::move(raw));
  }
  EXPECT_GE(kept, 4);
  EXPECT_LE(kept, 16);
  EXPECT_TRUE(hold("127.0.0.8").second);

  held.clear();
  bool back = false;
  for (int attempt = 0; attempt < 50 && !back; ++attempt) {
    back = hold("127.0.0.7").second;
    if (!back) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(back);
}

// Opens requests left in progress and resets each; `pairs` of them.
void open_and_reset(RawClient& client, int pairs) {
  for (int i = 0; i < pairs && !client.closed(); ++i) client.reset(client.open("PUT", "/v1/chunks/x", {}, false));
}

TEST(H2Resets, TheRationBelongsToTheAddressNotTheConnection) {
  harness::CountedChunks counted{chunk, one_reader};
  harness::Service service(counted.routes());
  {
    RawH2 first(service.port(), {}, true);
    for (int batch = 0; batch < 30 && !first.client.goaway; ++batch) {
      open_and_reset(first.client, 50);
      first.client.run_until([] { return false; }, 10ms);
    }
    ASSERT_TRUE(first.client.run_until([&] { return first.client.goaway.has_value(); }, 10s));
    EXPECT_EQ(*first.client.goaway, ENHANCE_YOUR_CALM);
  }
  // A new connection from the same address finds the ration spent: a few hundred resets,
  // far fewer than a whole ration, end it.
  RawH2 second(service.port(), {}, true);
  for (int batch = 0; batch < 6 && !second.client.goaway; ++batch) {
    open_and_reset(second.client, 50);
    second.client.run_until([] { return false; }, 10ms);
  }
  ASSERT_TRUE(second.client.run_until([&] { return second.client.goaway.has_value(); }, 10s));
  EXPECT_EQ(*second.client.goaway, ENHANCE_YOUR_CALM);
  // A connection that resets nothing is served.
  RawH2 third(service.port(), {}, true);
  expect_hello(third.client);
}

}  // namespace

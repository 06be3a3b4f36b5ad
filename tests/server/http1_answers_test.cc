// What HTTP/1.1 readers that never read can make the service hold: each chunk answer waits
// for its socket with a chunk's room of the answer budget, so readers beyond the room of
// their account (or, for strangers, of their address) wait before their answers are made,
// and readers of others are answered beside them.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using harness::TlsSocket;
using namespace std::chrono_literals;

// Twice a chunk: loopback's socket buffers take whole answers of 3.5 MiB from a reader that
// never reads, which lets their room go; an answer still holds one chunk's room.
constexpr std::size_t answer_size = 2 * 4194304;

std::string request(const std::string& path, const std::string& token) {
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
  return head + "\r\n";
}

// Connections that each ask for a chunk and never read a byte of the answer.
std::vector<std::unique_ptr<TlsSocket>> never_reading(int port, const std::vector<const char*>& sources,
                                                      int per_source, const std::string& token) {
  std::vector<std::unique_ptr<TlsSocket>> readers;
  for (const char* source : sources)
    for (int i = 0; i < per_source; ++i) {
      readers.push_back(std::make_unique<TlsSocket>(port, std::vector<std::string>{"http/1.1"}, source));
      EXPECT_TRUE(readers.back()->ok() && readers.back()->send(request("/v1/chunks/c", token)));
    }
  return readers;
}

// Waits until `runs` reaches `at_least` (at most 20 s), then a while longer for any more.
int settled(const std::atomic<int>& runs, int at_least) {
  for (int i = 0; i < 200 && runs < at_least; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);
  return runs;
}

// The whole answer to `path`, asked from `source`, within a wide margin.
std::optional<harness::RawAnswer> answer(int port, const char* source, const std::string& path,
                                         const std::string& token) {
  TlsSocket socket(port, {"http/1.1"}, source);
  if (!socket.ok() || !socket.send(request(path, token))) return std::nullopt;
  return harness::parse_answer(
      socket.receive(20s, [](const std::string& r) { return harness::parse_answer(r).has_value(); }));
}

// Devices of one account on 24 connections from three addresses, an answer unread on each
// that gets one: eight answers fill the account's share and the other sixteen wait
// unmade. A device of another account gets its chunk whole beside them, and the account's
// room comes back when its readers go.
TEST(Http1Answers, OneAccountsReadersWaitBeyondItsShareAndAnotherIsAnswered) {
  harness::CountedChunks counted{answer_size, harness::slow_or_other_account};
  harness::Service service(counted.routes());
  auto slow = never_reading(service.port(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 8, "slow");
  const int made = settled(counted.runs, 8);
  EXPECT_GE(made, 4);
  EXPECT_LE(made, 8);

  auto other = answer(service.port(), "127.0.0.5", "/v1/chunks/c", "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body.size(), answer_size);
  // The slow ones still wait for room; the other's answer took none of theirs.
  EXPECT_EQ(counted.runs, made + 1);

  // Readers that go give their room back, to those that wait and then to a newcomer of
  // the account.
  slow.clear();
  auto again = answer(service.port(), "127.0.0.2", "/v1/chunks/c", "slow");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body.size(), answer_size);
}

// Strangers hold little answer room, one answer per address: a stranger on eight
// connections gets one answer made; a stranger at another address and a device are still
// answered.
TEST(Http1Answers, AStrangersReadersHoldOneAnswerForTheirAddress) {
  harness::CountedChunks counted{answer_size, harness::slow_or_other_account};
  harness::Service service(counted.routes());
  auto slow = never_reading(service.port(), {"127.0.0.2"}, 8, "");
  EXPECT_EQ(settled(counted.runs, 1), 1);

  auto stranger = answer(service.port(), "127.0.0.3", "/v1/hello", "");
  ASSERT_TRUE(stranger.has_value());
  EXPECT_EQ(stranger->body, "hello");
  auto device = answer(service.port(), "127.0.0.4", "/v1/chunks/c", "other");
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->body.size(), answer_size);
  EXPECT_EQ(counted.runs, 2);
}

}  // namespace

// The memory of a real `verrow serve` while HTTP/2 clients that break the rules hold what
// they can: uploads on streams by the hundred on connections that never acknowledge the
// settings, and readers that ask for a chunk a hundred times and open no window for it.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "h2_raw_socket.h"
#include "model/core/hash.h"
#include "support/server.h"

namespace {

using harness::RawH2;
using testing_support::Call;
using testing_support::Protocol;
using namespace testing_support::h2;
using namespace std::chrono_literals;

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t chunk = 4 * mib;

// The resident memory of process `pid`, in bytes.
std::size_t resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST(H2Memory, UploadsAndUnreadAnswersStayWithinTheBudgets) {
  testing_support::LiveServer server;
  const std::string bytes(chunk, 'v');
  const std::string path = "/v1/chunks/" + model::hash(bytes);
  auto mac = server.client(Protocol::http2);
  ASSERT_EQ(mac->call(Call{"PUT", path, bytes, {}, server.owner_token()}).status, 204);
  const std::size_t before = resident(server.pid());
  std::size_t peak = before;

  // Four connections of a device that asks for the chunk on every stream it may open.
  const Fields token{{"authorization", "Bearer " + server.owner_token()}};
  std::vector<std::unique_ptr<RawH2>> readers;
  for (int c = 0; c < 4; ++c) {
    readers.push_back(std::make_unique<RawH2>(server.port(), std::vector<std::pair<std::uint16_t, std::uint32_t>>{
                                                                 {INITIAL_WINDOW_SIZE, 0}},
                                              true));
    for (int i = 0; i < 100; ++i) readers.back()->client.open("GET", path, token);
  }
  // Three connections without a token, a hundred uploads each, sending all the window they
  // get and never ending a body.
  std::vector<std::unique_ptr<RawH2>> uploaders;
  std::vector<std::vector<std::uint32_t>> ids(3);
  std::map<std::uint32_t, std::size_t> sent[3];
  const Fields announced{{"content-length", std::to_string(chunk)}};
  for (int c = 0; c < 3; ++c) {
    uploaders.push_back(std::make_unique<RawH2>(server.port()));
    for (int i = 0; i < 100; ++i) ids[c].push_back(uploaders[c]->client.open("PUT", "/v1/chunks/x", announced, false));
  }
  auto deadline = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int c = 0; c < 3; ++c) {
      RawClient& client = uploaders[c]->client;
      for (auto id : ids[c]) sent[c][id] += client.data_within_window(id, chunk - 1 - sent[c][id], false);
      client.run_until([] { return false; }, 10ms);
    }
    for (auto& reader : readers) reader->client.run_until([] { return false; }, 1ms);
    peak = std::max(peak, resident(server.pid()));
  }
  // Whole bodies and answers would be over 2 GiB; the budgets allow a few dozen MiB.
  EXPECT_LT(peak - before, 160 * mib);
  for (auto& reader : readers) EXPECT_FALSE(reader->client.goaway.has_value());

  // A Mac still gets its chunk beside them.
  auto reply = server.client(Protocol::http2)->get(path, server.owner_token());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), chunk);
}

}  // namespace

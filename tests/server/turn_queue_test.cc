// Handlers waiting for the store mutex: connections take turns, and a request whose stream
// was reset while it waited does not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "server_root.h"
#include "server/store_mutex.h"
#include "server/turn_queue.h"

namespace {

using harness::TlsSocket;
using namespace std::chrono_literals;

// A blocking route under a store mutex, as every route of the service is: the first
// handler holds the mutex until the test opens the gate; each one that runs is recorded by
// its "x-who" header.
class Held {
 public:
  server::Routes routes() {
    server::Routes r;
    r.post(
        "/v1/work",
        [this](const server::Request& request) {
          auto turn = server::take_turn(*shared_, request.hearing);
          if (!turn) return server::Response(server::unheard_error());
          std::unique_lock lock(mutex_);
          ran_.push_back(std::string(request.headers.find("x-who").value_or("")));
          changed_.notify_all();
          changed_.wait_for(lock, 30s, [&] { return open_; });
          return server::Response(200, "", "");
        });
    return r;
  }
  bool wait_first() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return !ran_.empty(); });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  handler_tests::ServerRoot root_;
  std::shared_ptr<server::StoreMutex> shared_ = root_.open();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ran_;
  bool open_ = false;
};

TEST(TurnQueue, AConnectionWithManyWaitingHoldsUpAnotherForAFewTurnsOnly) {
  Held held;
  harness::Service service(held.routes());
  TlsSocket busy_socket(service.port(), {"h2"});
  harness::H2Client busy(busy_socket);
  constexpr int many = 40;  // far more than the blocking pool has threads
  for (int i = 0; i < many; ++i) busy.request("POST", "/v1/work", 0, true, {{"x-who", "busy"}});
  busy.run_until([] { return false; }, 200ms);
  ASSERT_TRUE(held.wait_first());

  TlsSocket other_socket(service.port(), {"h2"});
  harness::H2Client other(other_socket);
  auto one = other.request("POST", "/v1/work", 0, true, {{"x-who", "other"}});
  other.run_until([] { return false; }, 300ms);  // the request is in before the gate opens
  held.open();
  ASSERT_TRUE(other.run_until([&] { return other.streams[one].closed; }, 30s));
  EXPECT_EQ(other.streams[one].status, 200);
  ASSERT_TRUE(busy.run_until(
      [&] { return std::all_of(busy.streams.begin(), busy.streams.end(), [](auto& s) { return s.second.closed; }); },
      30s));

  auto ran = held.ran();
  ASSERT_EQ(ran.size(), many + 1u);
  auto place = std::find(ran.begin(), ran.end(), "other") - ran.begin();
  // Behind the one holding the mutex and the busy connection's others out of the line.
  EXPECT_LE(place, static_cast<long>(server::transport::connection_turns) + 1);
}

TEST(TurnQueue, ResetStreamsDoNotRunWhenTheirTurnComes) {
  Held held;
  harness::Service service(held.routes());
  TlsSocket socket(service.port(), {"h2"});
  harness::H2Client client(socket);
  auto first = client.request("POST", "/v1/work", 0, true, {{"x-who", "first"}});
  client.run_until([] { return false; }, 100ms);
  ASSERT_TRUE(held.wait_first());
  std::vector<std::int32_t> later;
  for (int i = 0; i < 10; ++i) later.push_back(client.request("POST", "/v1/work", 0, true, {{"x-who", "reset"}}));
  client.run_until([] { return false; }, 300ms);
  for (auto id : later) client.reset(id);
  client.run_until([] { return false; }, 300ms);

  held.open();
  ASSERT_TRUE(client.run_until([&] { return client.streams[first].closed; }, 30s));
  EXPECT_EQ(client.streams[first].status, 200);
  // The next request of the connection is answered, after the resets.
  auto next = client.request("POST", "/v1/work", 0, true, {{"x-who", "next"}});
  ASSERT_TRUE(client.run_until([&] { return client.streams[next].closed; }, 30s));
  EXPECT_EQ(held.ran(), (std::vector<std::string>{"first", "next"}));
}

}  // namespace

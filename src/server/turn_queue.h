#pragma once
// Internal to the HTTPS service: the line of handlers waiting for the blocking-task pool,
// and so for the store mutex that each of them takes first.

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace server::transport {

// Handlers of one connection that may have left the line at once: at the pool, waiting for
// the store mutex or running. Two keep the mutex busy while the pool hands on.
inline constexpr std::size_t connection_turns = 2;

// Connections take turns: each turn runs the next handler of the next connection in line,
// so however many requests one connection has waiting, another's first handler starts
// after at most `connection_turns` of each other connection's. A connection's handlers
// start in the order they came. Thread-safe.
class TurnQueue {
 public:
  explicit TurnQueue(boost::asio::thread_pool& pool) : pool_(pool) {}
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;

  // Runs `handler` on the pool in a turn of `connection`, which only names the line.
  void add(const void* connection, std::function<void()> handler);

 private:
  struct Line {
    std::deque<std::function<void()>> waiting;
    std::size_t out = 0;     // left the line, not finished
    std::size_t placed = 0;  // turns of it in `turns_`
  };

  // Gives the line the turns it may have, each with a run on the pool. Holds mutex_.
  void place(const void* connection, Line& line);
  // One turn: the first in `turns_` runs its next handler.
  void run_turn();

  boost::asio::thread_pool& pool_;
  std::mutex mutex_;
  std::unordered_map<const void*, Line> lines_;  // connections with handlers waiting or out
  std::deque<const void*> turns_;
};

}  // namespace server::transport

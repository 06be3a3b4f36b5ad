/*
 * Runs each connection's handlers on the pool in turns. add queues a handler on its connection's
 * line, and place posts one pool run per turn the line may take, so placed plus out never passes
 * connection_turns. run_turn takes the oldest turn, runs that line's first handler outside the
 * mutex, then frees its slot, places again and drops the line once nothing waits or runs.
 */
#include "server/turn_queue.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace server::transport {

void TurnQueue::add(const void* connection, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  Line& line = lines_[connection];
  line.waiting.push_back(std::move(handler));
  place(connection, line);
}

void TurnQueue::place(const void* connection, Line& line) {
  // Placed handlers still sit in waiting, so with 5 waiting, out 1 and placed 0, `may` is 1 and
  // one turn is posted.
  std::size_t may = std::min(line.waiting.size(), connection_turns - line.out);
  for (; line.placed < may; ++line.placed) {
    turns_.push_back(connection);
    boost::asio::post(pool_, [this] { run_turn(); });
  }
}

void TurnQueue::run_turn() {
  std::function<void()> handler;
  const void* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Every turn was posted with its run, so there is one.
    connection = turns_.front();
    turns_.pop_front();
    Line& line = lines_.at(connection);
    --line.placed;
    ++line.out;
    handler = std::move(line.waiting.front());
    line.waiting.pop_front();
  }
  handler();
  handler = nullptr;  // what it holds goes before the next turn is placed
  std::lock_guard lock(mutex_);
  auto line = lines_.find(connection);
  --line->second.out;
  place(connection, line->second);
  if (line->second.waiting.empty() && line->second.out == 0) lines_.erase(line);
}

}  // namespace server::transport

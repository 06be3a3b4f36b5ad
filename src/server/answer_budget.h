#pragma once
// Internal to the HTTPS service: how many answers that may be large all connections
// together may hold at once.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace server::transport {

// Thread-safe. A connection takes a place before it runs a request whose answer may be
// large (up to a chunk) and gives it back once that answer has left for the socket or its
// stream is gone. One refused waits in line: places given back go to the first waiter
// before anyone else may take one.
class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t places) : places_(places) {}

  // Takes a place when nobody waits and one is free. Otherwise false: the caller waits in
  // line, and once a place is free it is taken for it and `granted` runs, on the thread of
  // that give_back. The caller then holds it, and gives it back like any other.
  bool take(std::function<void()> granted);
  void give_back();

 private:
  const std::size_t places_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace server::transport

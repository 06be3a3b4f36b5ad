#pragma once
// Internal to the HTTPS service: how many bytes of request bodies all connections together
// may hold at once.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace server::transport {

// Thread-safe. A connection takes bytes before it lets a body grow and gives them back
// once the body is gone; one refused waits for a give-back instead of reading on. Waiters
// are served first come, first served: bytes given back go to the first waiter before
// anyone else may take them, so a busy connection cannot starve a waiting one.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` when nobody waits and they fit beside what is taken. Otherwise false:
  // the caller waits in line, and once its bytes fit they are taken for it and `granted`
  // runs, on the thread of that give_back. The caller then holds them, and gives them back
  // like any others (also when it no longer needs them).
  bool take(std::size_t bytes, std::function<void()> granted);
  void give_back(std::size_t bytes);

 private:
  struct Waiter {
    std::size_t bytes;
    std::function<void()> granted;
  };
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::deque<Waiter> waiting_;
};

}  // namespace server::transport

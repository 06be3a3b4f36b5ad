#pragma once
// Internal to the HTTPS service: how many bytes of request bodies all connections together
// may hold at once.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace server::transport {

// Thread-safe. A connection takes bytes before it lets a body grow and gives them back
// once the body is gone; one refused waits for a give-back instead of reading on.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` when they fit beside what is taken. Otherwise false, and `wake` runs
  // once, on the thread of some later give_back, so the caller can try again.
  bool take(std::size_t bytes, std::function<void()> wake);
  void give_back(std::size_t bytes);

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace server::transport

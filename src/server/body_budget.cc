#include "server/body_budget.h"

#include <vector>

namespace server::transport {

bool BodyBudget::take(std::size_t bytes, std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty() && taken_ + bytes <= limit_) {
    taken_ += bytes;
    return true;
  }
  waiting_.push_back({bytes, std::move(granted)});
  return false;
}

void BodyBudget::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> served;
  {
    std::lock_guard lock(mutex_);
    taken_ -= bytes;
    while (!waiting_.empty() && taken_ + waiting_.front().bytes <= limit_) {
      taken_ += waiting_.front().bytes;
      served.push_back(std::move(waiting_.front().granted));
      waiting_.pop_front();
    }
  }
  for (auto& granted : served) granted();
}

}  // namespace server::transport

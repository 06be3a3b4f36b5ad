#include "server/body_budget.h"

namespace server::transport {

bool BodyBudget::take(std::size_t bytes, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (taken_ + bytes <= limit_) {
    taken_ += bytes;
    return true;
  }
  waiting_.push_back(std::move(wake));
  return false;
}

void BodyBudget::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mutex_);
    taken_ -= bytes;
    woken.swap(waiting_);
  }
  for (auto& wake : woken) wake();
}

}  // namespace server::transport

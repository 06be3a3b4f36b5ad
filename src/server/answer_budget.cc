#include "server/answer_budget.h"

namespace server::transport {

bool AnswerBudget::take(std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty() && taken_ < places_) {
    ++taken_;
    return true;
  }
  waiting_.push_back(std::move(granted));
  return false;
}

void AnswerBudget::give_back() {
  std::function<void()> served;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --taken_;
      return;
    }
    // The place passes straight to the first in line.
    served = std::move(waiting_.front());
    waiting_.pop_front();
  }
  served();
}

}  // namespace server::transport

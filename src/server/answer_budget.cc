#include "server/answer_budget.h"

#include <algorithm>
#include <vector>

namespace server::transport {

bool AnswerBudget::peer_fits(const Address& peer, std::size_t bytes) const {
  auto held = by_peer_.find(peer);
  return (held == by_peer_.end() ? 0 : held->second) + bytes <= peer_limit_;
}

void AnswerBudget::add(const Address& peer, std::size_t bytes) {
  taken_ += bytes;
  by_peer_[peer] += bytes;
}

bool AnswerBudget::take(const Address& peer, std::size_t bytes, std::function<void()> granted) {
  std::lock_guard lock(mutex_);
  // A waiter held back by its own address's share does not hold back the others.
  bool others_first = std::any_of(waiting_.begin(), waiting_.end(),
                                  [&](const Waiter& w) { return peer_fits(w.peer, w.bytes); });
  if (!others_first && taken_ + bytes <= limit_ && peer_fits(peer, bytes)) {
    add(peer, bytes);
    return true;
  }
  waiting_.push_back({peer, bytes, std::move(granted)});
  return false;
}

void AnswerBudget::give_back(const Address& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> served;
  {
    std::lock_guard lock(mutex_);
    taken_ -= bytes;
    auto held = by_peer_.find(peer);
    if ((held->second -= bytes) == 0) by_peer_.erase(held);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (!peer_fits(it->peer, it->bytes)) {
        ++it;
        continue;
      }
      if (taken_ + it->bytes > limit_) break;
      add(it->peer, it->bytes);
      served.push_back(std::move(it->granted));
      it = waiting_.erase(it);
    }
  }
  for (auto& granted : served) granted();
}

}  // namespace server::transport

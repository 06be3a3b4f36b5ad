/*
 * Shares out answer room between two pools, strangers and devices. Each pool has a total and a
 * per-share cap. An account keeps its own held bytes by pool, and the pools keep totals per share.
 * A refused take joins its pool's queue. A give_back frees room and serves that queue. Grants are
 * collected under the mutex and run after it is released.
 */
#include "server/answer_budget.h"

#include <algorithm>

namespace server::transport {

AnswerBudget::AnswerBudget(RoomLimits devices, RoomLimits strangers) {
  pools_[device].limits = devices;
  pools_[stranger].limits = strangers;
}

std::shared_ptr<AnswerAccount> AnswerBudget::open(std::string peer) {
  return std::make_shared<AnswerAccount>(*this, std::move(peer));
}

bool AnswerBudget::share_fits(const Pool& pool, const std::string& share, std::size_t bytes) const {
  auto held = pool.by_share.find(share);
  // For example, with per_peer 100 and a share already holding 60, a request for 50 makes 110 and
  // does not fit.
  return (held == pool.by_share.end() ? 0 : held->second) + bytes <= pool.limits.per_peer;
}

void AnswerBudget::hold(AnswerAccount& account, Class from, std::size_t bytes) {
  Pool& pool = pools_[from];
  pool.taken += bytes;
  pool.by_share[account.share(from)] += bytes;
  account.held_[from] += bytes;
}

void AnswerBudget::serve(Pool& pool, std::vector<std::function<void()>>& grants) {
  for (auto it = pool.waiting.begin(); it != pool.waiting.end();) {
    // A waiter stopped by its own share is skipped, so it never blocks the waiters behind it.
    if (!share_fits(pool, it->account->share(it->from), it->bytes)) {
      ++it;
      continue;
    }
    // Nobody overtakes a waiter that waits for the class's room.
    if (pool.taken + it->bytes > pool.limits.total) break;
    hold(*it->account, it->from, it->bytes);
    grants.push_back(std::move(it->granted));
    it = pool.waiting.erase(it);
  }
}

void AnswerAccount::recognise(std::string account) {
  std::lock_guard lock(budget_.mutex_);
  // Recognition happens at most once, so a later token cannot move the connection to another
  // account's share.
  if (class_ == AnswerBudget::device) return;
  class_ = AnswerBudget::device;
  account_ = std::move(account);
}

bool AnswerAccount::take(std::size_t bytes, std::function<void()> granted) {
  // A zero-byte take succeeds at once, without touching the line or the pool.
  if (bytes == 0) return true;
  std::lock_guard lock(budget_.mutex_);
  AnswerBudget::Pool& pool = budget_.pools_[class_];
  // If any waiter could be served now, a newcomer queues behind it instead of taking the freed
  // room first.
  bool others_first = std::any_of(pool.waiting.begin(), pool.waiting.end(), [&](const AnswerBudget::Waiter& w) {
    return budget_.share_fits(pool, w.account->share(w.from), w.bytes);
  });
  if (!others_first && pool.taken + bytes <= pool.limits.total && budget_.share_fits(pool, share(class_), bytes)) {
    budget_.hold(*this, class_, bytes);
    return true;
  }
  // The waiter holds a shared_ptr, which keeps this account alive until it is granted or
  // withdrawn.
  pool.waiting.push_back({shared_from_this(), class_, bytes, std::move(granted)});
  return false;
}

void AnswerAccount::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> grants;
  {
    std::lock_guard lock(budget_.mutex_);
    // Strangers' room first: the sums come out the same, and it is the scarcer.
    for (auto c : {AnswerBudget::stranger, AnswerBudget::device}) {
      // The bytes are split across both pools. For example, with 30 held as a stranger and 50 as a
      // device, giving back 40 returns 30 to strangers and 10 to devices.
      std::size_t part = std::min(bytes, held_[c]);
      if (part == 0) continue;
      held_[c] -= part;
      bytes -= part;
      AnswerBudget::Pool& pool = budget_.pools_[c];
      pool.taken -= part;
      auto held = pool.by_share.find(share(c));
      // A share at zero is removed, so by_share lists only the shares that hold bytes.
      if ((held->second -= part) == 0) pool.by_share.erase(held);
      budget_.serve(pool, grants);
    }
  }
  // Grants run outside the lock, because a grant may call take or give_back, which lock the same
  // mutex.
  for (auto& grant : grants) grant();
}

void AnswerAccount::withdraw() {
  std::lock_guard lock(budget_.mutex_);
  // Both pools are cleared, because a connection recognised while waiting may have places in
  // either class's line.
  for (auto& pool : budget_.pools_)
    std::erase_if(pool.waiting, [this](const AnswerBudget::Waiter& w) { return w.account.get() == this; });
}

}  // namespace server::transport

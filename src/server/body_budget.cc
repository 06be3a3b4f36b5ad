#include "server/body_budget.h"

#include <algorithm>
#include <vector>

#include "server/http.h"

namespace server::transport {

BodyBudget::BodyBudget(RoomLimits devices, RoomLimits strangers) {
  pools_[device].limits = devices;
  pools_[stranger].limits = strangers;
}

std::shared_ptr<BodyAccount> BodyBudget::open(std::string peer) {
  return std::make_shared<BodyAccount>(*this, std::move(peer));
}

bool BodyBudget::fits(const Pool& pool, const std::string& peer, std::size_t bytes) const {
  if (pool.taken + bytes > pool.limits.total) return false;
  auto held = pool.by_peer.find(peer);
  return (held == pool.by_peer.end() ? 0 : held->second) + bytes <= pool.limits.per_peer;
}

void BodyBudget::hold(Pool& pool, BodyAccount& account, std::size_t bytes) {
  pool.taken += bytes;
  pool.by_peer[account.share(&pool - pools_)] += bytes;
  account.held_[&pool - pools_] += bytes;
  account.add_receiving(bytes);
}

void BodyBudget::serve(Pool& pool, std::vector<std::function<void()>>& grants) {
  for (auto it = pool.waiting.begin(); it != pool.waiting.end();) {
    // Nobody overtakes a waiter that waits for the class's room.
    if (pool.taken + it->bytes > pool.limits.total) break;
    if (!fits(pool, it->account->share(&pool - pools_), it->bytes)) {
      ++it;
      continue;
    }
    hold(pool, *it->account, it->bytes);
    grants.push_back(std::move(it->granted));
    it = pool.waiting.erase(it);
  }
}

void BodyBudget::hand_back(Pool& pool, const std::string& peer, std::size_t bytes) {
  pool.taken -= bytes;
  auto held = pool.by_peer.find(peer);
  held->second -= bytes;
  if (held->second == 0) pool.by_peer.erase(held);
}

void BodyAccount::recognise(std::string account) {
  std::lock_guard lock(budget_.mutex_);
  if (class_ == BodyBudget::device) return;
  class_ = BodyBudget::device;
  account_ = std::move(account);
}

bool BodyAccount::take(std::size_t bytes, std::function<void()> granted) {
  if (bytes == 0) return true;
  std::lock_guard lock(budget_.mutex_);
  BodyBudget::Pool& pool = budget_.pools_[class_];
  // The line was served at the last give-back: whoever still waits there either waits for
  // the class's room, and comes first, or for its own address's.
  bool first_waits = std::any_of(pool.waiting.begin(), pool.waiting.end(), [&](const BodyBudget::Waiter& w) {
    return pool.taken + w.bytes > pool.limits.total;
  });
  if (first_waits || !budget_.fits(pool, share(class_), bytes)) {
    pool.waiting.push_back({shared_from_this(), bytes, std::move(granted)});
    return false;
  }
  budget_.hold(pool, *this, bytes);
  return true;
}

void BodyAccount::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> grants;
  {
    std::lock_guard lock(budget_.mutex_);
    // A whole body's room first: what an answer gives back is what its body held.
    std::size_t of_whole = std::min(bytes, whole_);
    whole_ -= of_whole;
    drop_receiving(bytes - of_whole);
    // Strangers' room first: it is the scarcer, and the sums come out the same.
    for (int c : {BodyBudget::stranger, BodyBudget::device}) {
      std::size_t part = std::min(bytes, held_[c]);
      if (part == 0) continue;
      held_[c] -= part;
      bytes -= part;
      budget_.hand_back(budget_.pools_[c], share(c), part);
      budget_.serve(budget_.pools_[c], grants);
    }
  }
  for (auto& grant : grants) grant();
}

void BodyAccount::received(std::size_t bytes) {
  std::lock_guard lock(budget_.mutex_);
  arrived_ += bytes;
}

void BodyAccount::received_whole(std::size_t room) {
  std::lock_guard lock(budget_.mutex_);
  std::size_t moved = std::min(room, receiving_);
  drop_receiving(moved);
  whole_ += moved;
}

void BodyAccount::withdraw() {
  std::lock_guard lock(budget_.mutex_);
  for (auto& pool : budget_.pools_)
    std::erase_if(pool.waiting, [this](const BodyBudget::Waiter& w) { return w.account.get() == this; });
}

bool BodyAccount::kept_pace() {
  std::lock_guard lock(budget_.mutex_);
  bool kept = true;
  std::size_t watched = std::min(receiving_, receiving_at_tick_);
  if (!paused_ && watched > 0) {
    std::size_t bodies = (watched + body_limit - 1) / body_limit;
    kept = arrived_ >= bodies * least_body_rate * static_cast<std::size_t>(pace_period.count());
  }
  receiving_at_tick_ = receiving_;
  paused_ = receiving_ == 0;
  arrived_ = 0;
  return kept;
}

// Room of a body still arriving that is given back while another body waits for its
// answer counts as arriving until that answer: the watch errs towards strictness, briefly,
// and never in favour of a client that holds room without sending.
void BodyAccount::add_receiving(std::size_t bytes) { receiving_ += bytes; }

void BodyAccount::drop_receiving(std::size_t bytes) {
  receiving_ -= std::min(bytes, receiving_);
  if (receiving_ == 0) paused_ = true;
}

}  // namespace server::transport

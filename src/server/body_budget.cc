#include "server/body_budget.h"

#include <algorithm>

#include "server/http.h"

namespace server::transport {

std::shared_ptr<BodyAccount> BodyBudget::open(std::string peer) {
  return std::make_shared<BodyAccount>(room_.open(std::move(peer)));
}

bool BodyAccount::take(std::size_t bytes, std::function<void()> granted) {
  if (bytes == 0) return true;
  bool taken = room_->take(bytes, [self = shared_from_this(), bytes, granted = std::move(granted)] {
    self->add_receiving(bytes);
    granted();
  });
  if (taken) add_receiving(bytes);
  return taken;
}

void BodyAccount::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    // A whole body's room first: what an answer gives back is what its body held.
    std::size_t of_whole = std::min(bytes, whole_);
    whole_ -= of_whole;
    drop_receiving(bytes - of_whole);
  }
  // Unlocked: the grants it runs may reach this account again.
  room_->give_back(bytes);
}

void BodyAccount::received(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  arrived_ += bytes;
}

void BodyAccount::received_whole(std::size_t room) {
  std::lock_guard lock(mutex_);
  std::size_t moved = std::min(room, receiving_);
  drop_receiving(moved);
  whole_ += moved;
}

bool BodyAccount::kept_pace() {
  std::lock_guard lock(mutex_);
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

void BodyAccount::add_receiving(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  receiving_ += bytes;
}

// Room of a body still arriving that is given back while another body waits for its
// answer counts as arriving until that answer: the watch errs towards strictness, briefly,
// and never in favour of a client that holds room without sending.
void BodyAccount::drop_receiving(std::size_t bytes) {
  receiving_ -= std::min(bytes, receiving_);
  if (receiving_ == 0) paused_ = true;
}

}  // namespace server::transport

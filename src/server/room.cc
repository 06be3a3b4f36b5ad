#include "server/room.h"

#include <algorithm>

namespace server::transport {

Room::Room(RoomLimits devices, RoomLimits strangers) {
  pools_[device].limits = devices;
  pools_[stranger].limits = strangers;
}

std::shared_ptr<RoomAccount> Room::open(std::string peer) {
  return std::make_shared<RoomAccount>(*this, std::move(peer));
}

bool Room::share_fits(Class c, const RoomAccount& account, std::size_t bytes) const {
  const Pool& pool = pools_[c];
  auto held = pool.by_share.find(account.share(c));
  return (held == pool.by_share.end() ? 0 : held->second) + bytes <= pool.limits.per_peer;
}

void Room::hold(Class c, RoomAccount& account, std::size_t bytes) {
  Pool& pool = pools_[c];
  pool.taken += bytes;
  pool.by_share[account.share(c)] += bytes;
  account.held_[c] += bytes;
}

void Room::serve(Class c, std::vector<std::function<void()>>& grants) {
  Pool& pool = pools_[c];
  for (auto it = pool.waiting.begin(); it != pool.waiting.end();) {
    // A waiter its own share holds back could not take the class's room anyway.
    if (!share_fits(c, *it->account, it->bytes)) {
      ++it;
      continue;
    }
    // Nobody overtakes a waiter that waits for the class's room.
    if (pool.taken + it->bytes > pool.limits.total) break;
    hold(c, *it->account, it->bytes);
    grants.push_back(std::move(it->granted));
    it = pool.waiting.erase(it);
  }
}

void RoomAccount::recognise(std::string account) {
  std::lock_guard lock(room_.mutex_);
  if (class_ == Room::device) return;
  class_ = Room::device;
  account_ = std::move(account);
}

bool RoomAccount::take(std::size_t bytes, std::function<void()> granted) {
  if (bytes == 0) return true;
  std::lock_guard lock(room_.mutex_);
  Room::Pool& pool = room_.pools_[class_];
  // The line was served at the last give-back: whoever still waits there with room in
  // its share waits for the class's room, and comes first.
  bool others_first = std::any_of(pool.waiting.begin(), pool.waiting.end(), [&](const Room::Waiter& w) {
    return room_.share_fits(class_, *w.account, w.bytes);
  });
  if (!others_first && pool.taken + bytes <= pool.limits.total && room_.share_fits(class_, *this, bytes)) {
    room_.hold(class_, *this, bytes);
    return true;
  }
  pool.waiting.push_back({shared_from_this(), bytes, std::move(granted)});
  return false;
}

void RoomAccount::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> grants;
  {
    std::lock_guard lock(room_.mutex_);
    // Strangers' room first: the sums come out the same, and it is the scarcer.
    for (auto c : {Room::stranger, Room::device}) {
      std::size_t part = std::min(bytes, held_[c]);
      if (part == 0) continue;
      held_[c] -= part;
      bytes -= part;
      Room::Pool& pool = room_.pools_[c];
      pool.taken -= part;
      auto held = pool.by_share.find(share(c));
      if ((held->second -= part) == 0) pool.by_share.erase(held);
      room_.serve(c, grants);
    }
  }
  for (auto& grant : grants) grant();
}

void RoomAccount::withdraw() {
  std::vector<std::function<void()>> grants;
  {
    std::lock_guard lock(room_.mutex_);
    for (auto c : {Room::stranger, Room::device}) {
      auto gone =
          std::erase_if(room_.pools_[c].waiting, [this](const Room::Waiter& w) { return w.account.get() == this; });
      // A place given up at the head of the line may have held back those behind it.
      if (gone > 0) room_.serve(c, grants);
    }
  }
  for (auto& grant : grants) grant();
}

}  // namespace server::transport

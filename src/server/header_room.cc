/*
 * Counts header bytes held per peer and in total under one mutex. A peer keeps an entry only while
 * it holds some bytes.
 */
#include "server/header_room.h"

namespace server::transport {

bool HeaderRoom::take(const boost::asio::ip::address& peer, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  std::size_t& held = peers_[peer];
  if (held + bytes > per_peer_ || held_ + bytes > total_) {
    // A refused first take erases the zero entry that operator[] just made, so the map keeps only
    // holders.
    if (held == 0) peers_.erase(peer);
    return false;
  }
  held += bytes;
  held_ += bytes;
  return true;
}

void HeaderRoom::give_back(const boost::asio::ip::address& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second -= bytes;
  held_ -= bytes;
  if (it->second == 0) peers_.erase(it);
}

}  // namespace server::transport

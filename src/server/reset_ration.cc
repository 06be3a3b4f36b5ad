/*
 * Rations HTTP/2 stream resets per peer address with a token bucket under one mutex.
 */
#include "server/reset_ration.h"

#include <algorithm>

namespace server::transport {
namespace {

// A peer left with 0 tokens has 330 again after 10 s at 33 per second; the bucket never holds more
// than 1000.
double refilled(double tokens, std::chrono::steady_clock::duration since) {
  return std::min(ResetRations::burst,
                  tokens + std::chrono::duration<double>(since).count() * ResetRations::per_second);
}

}  // namespace

bool ResetRations::spend(const boost::asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  auto now = Clock::now();
  // Pruning happens only at 256 remembered peers, and drops rations that would already have
  // refilled.
  if (rations_.size() >= remembered)
    std::erase_if(rations_, [&](const auto& entry) { return refilled(entry.second.tokens, now - entry.second.last) >= burst; });
  // A peer seen for the first time starts with a full burst.
  Ration& ration = rations_[peer];
  ration.tokens = refilled(ration.tokens, now - ration.last);
  ration.last = now;
  if (ration.tokens < 1) return false;
  ration.tokens -= 1;
  return true;
}

}  // namespace server::transport

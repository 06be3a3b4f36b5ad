#pragma once
// Internal to the HTTPS service: how many HTTP/2 streams still in progress a peer may reset.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <mutex>

namespace server::transport {

// Resets of streams still in progress (the "rapid reset" flood) may start work that the
// client never waits for, so they are rationed: a burst, then a steady rate. The ration
// belongs to the peer's address, not to one connection, so that opening a new connection
// does not buy a new ration. Thread-safe.
class ResetRations {
 public:
  static constexpr double burst = 1000;
  static constexpr double per_second = 33;

  // Spends one reset of `peer`'s ration; false once it is spent.
  bool spend(const boost::asio::ip::address& peer);

 private:
  using Clock = std::chrono::steady_clock;
  struct Ration {
    double tokens = burst;
    Clock::time_point last = Clock::now();
  };
  // Rations refilled to a whole burst are forgotten once the map grows past this: they
  // are what a new one would be.
  static constexpr std::size_t remembered = 256;

  std::mutex mutex_;
  std::map<boost::asio::ip::address, Ration> rations_;
};

}  // namespace server::transport

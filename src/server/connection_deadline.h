#pragma once
// Internal to the HTTPS service: the one deadline timer of a connection.

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/transport.h"

namespace server::transport {

// A connection's single deadline. Re-arming only moves a time point: the timer is set again
// when it fires before that point or must fire sooner than it is set for, so a deadline
// re-armed on every read costs no system call. Runs on the connection's strand.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(const Executor& executor) : timer_(executor) {}

  // `expired` runs unless the deadline is re-armed, disarmed or cancelled within `after`.
  // The pending wait keeps `owner` alive.
  void arm(Clock::duration after, std::shared_ptr<Connection> owner, std::function<void()> expired) {
    expiry_ = Clock::now() + after;
    expired_ = std::move(expired);
    armed_ = true;
    if (waiting_ && set_for_ <= expiry_) return;
    wait(std::move(owner));
  }
  // Nothing runs until the next arm; the timer may still wait (and keep its owner) until
  // the time it is set for.
  void disarm() { armed_ = false; }
  // Disarms and ends the pending wait now, releasing its owner.
  void cancel() {
    armed_ = false;
    if (!waiting_) return;
    waiting_ = false;
    ++generation_;
    timer_.cancel();
  }

 private:
  void wait(std::shared_ptr<Connection> owner) {
    set_for_ = expiry_;
    waiting_ = true;
    std::uint64_t generation = ++generation_;
    timer_.expires_at(set_for_);
    timer_.async_wait([this, generation, owner = std::move(owner)](const boost::system::error_code&) mutable {
      if (generation != generation_) return;  // superseded by a sooner expiry, or cancelled
      waiting_ = false;
      if (!armed_) return;
      if (Clock::now() < expiry_) return wait(std::move(owner));
      armed_ = false;
      auto expired = std::move(expired_);
      expired();
    });
  }

  asio::steady_timer timer_;
  Clock::time_point expiry_{};
  Clock::time_point set_for_{};
  std::function<void()> expired_;
  std::uint64_t generation_ = 0;
  bool armed_ = false;
  bool waiting_ = false;
};

}  // namespace server::transport

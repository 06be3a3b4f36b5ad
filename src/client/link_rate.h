#pragma once
// How fast one connection carries request bodies (chunk PUTs and GETs), and so how many of
// them may be on their way at once: bodies in flight share the link, so each one takes as
// many times longer as there are, and each must still end within the whole-request limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace client {

// The rate is the bytes of ended bodies over the time they took alone: while k bodies are
// on their way, each is charged 1/k of the time. Recent bodies weigh most, so that the rate
// follows a link that becomes slower or faster. The time of bodies still on their way
// counts too, as time without bytes: a body that takes long is a sign of a slow link before
// it ends. Until a body has ended the rate is unknown and one body at a time may go. Times
// come from the caller.
class LinkRate {
 public:
  using Clock = std::chrono::steady_clock;

  // One body on its way, as `began` hands it out.
  struct Body {
    double began = 0;  // the time charged to every body so far, when it began
  };

  // A body starts on its way.
  Body began(Clock::time_point now);
  // `body` has ended, having moved `bytes` (none when it failed on its way).
  void ended(Clock::time_point now, const Body& body, std::uint64_t bytes);
  // `body` is given up before it ended: nothing is learnt from it.
  void dropped(Clock::time_point now, const Body& body);

  std::size_t in_flight() const { return in_flight_; }
  // Bytes per second as shown so far; none before a body has ended.
  std::optional<double> bytes_per_second(Clock::time_point now) const;
  // How many bodies of `body_bytes` each may be on their way at once so that all of them
  // end within `within` at the rate shown: at least one.
  std::size_t allowed(Clock::time_point now, std::uint64_t body_bytes, Clock::duration within) const;

 private:
  // The time charged to each body on its way up to `now`, in seconds.
  double charged_at(Clock::time_point now) const;
  void advance(Clock::time_point now);
  void leave(const Body& body);

  std::size_t in_flight_ = 0;
  Clock::time_point since_{};  // the last event
  double charged_ = 0;         // seconds charged to every body on its way, summed since the start
  double begun_sum_ = 0;       // of `Body::began` over the bodies on their way
  double bytes_ = 0;           // decayed sums of ended bodies' bytes and of their seconds
  double seconds_ = 0;
  bool sampled_ = false;
};

}  // namespace client

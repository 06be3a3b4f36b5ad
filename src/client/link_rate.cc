/*
 * Keeps a clock of time charged to each body in flight: advance adds the time since the last event
 * to charged_, split evenly over the bodies then in flight. began records that clock, so ended can
 * take the difference as the body's own charged time. ended halves the earlier byte and second
 * sums before adding the new ones, and allowed turns the rate into a count of bodies.
 */
#include "client/link_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace client {
namespace {

// What is kept of the earlier sums each time a body ends: the last few bodies tell the rate.
constexpr double kept = 0.5;

double seconds(LinkRate::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

double LinkRate::charged_at(Clock::time_point now) const {
  // With nothing in flight no time is charged, and a `now` at or before the last event adds
  // nothing.
  if (in_flight_ == 0 || now <= since_) return charged_;
  return charged_ + seconds(now - since_) / static_cast<double>(in_flight_);
}

void LinkRate::advance(Clock::time_point now) {
  charged_ = charged_at(now);
  since_ = std::max(since_, now);
}

void LinkRate::leave(const Body& body) {
  --in_flight_;
  begun_sum_ -= body.began;
  if (in_flight_ == 0) begun_sum_ = 0;  // no rounding left over
}

LinkRate::Body LinkRate::began(Clock::time_point now) {
  advance(now);
  ++in_flight_;
  begun_sum_ += charged_;
  return {.began = charged_};
}

void LinkRate::ended(Clock::time_point now, const Body& body, std::uint64_t bytes) {
  advance(now);
  bytes_ = bytes_ * kept + static_cast<double>(bytes);
  seconds_ = seconds_ * kept + (charged_ - body.began);
  sampled_ = true;
  leave(body);
}

void LinkRate::dropped(Clock::time_point now, const Body& body) {
  advance(now);
  leave(body);
}

std::optional<double> LinkRate::bytes_per_second(Clock::time_point now) const {
  if (!sampled_) return std::nullopt;
  // This is the sum, over bodies still on their way, of the time charged since each began. For two
  // bodies begun at 1 and 3 with the clock now at 5: 2 × 5 − 4 = 6, which is 4 + 2.
  const double on_their_way = std::max(0.0, static_cast<double>(in_flight_) * charged_at(now) - begun_sum_);
  const double total = seconds_ + on_their_way;
  if (total <= 0) return bytes_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return bytes_ / total;
}

std::size_t LinkRate::allowed(Clock::time_point now, std::uint64_t body_bytes, Clock::duration within) const {
  std::optional<double> rate = bytes_per_second(now);
  if (!rate || body_bytes == 0) return 1;
  // For example, at 1,000,000 bytes per second, a 120 s limit and bodies of 4,000,000 bytes, the
  // result is floor(30) = 30 bodies.
  const double fit = std::floor(*rate * seconds(within) / static_cast<double>(body_bytes));
  // Beyond any window a transfer keeps.
  constexpr double most = 1 << 16;
  return static_cast<std::size_t>(std::clamp(fit, 1.0, most));
}

}  // namespace client

/*
 * Turns the system clock into whole Unix seconds, clamping any time before the epoch to zero.
 */
#include "model/core/clock.h"

#include <chrono>

namespace model {

std::uint64_t now() {
  auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

}  // namespace model

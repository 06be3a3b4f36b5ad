#include "model/fs/fault_injection.h"

namespace model::fault {

bool detail::count_down(Step step) {
  std::uint64_t left = countdown.load(std::memory_order_relaxed);
  while (left != 0 && !countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left != 1) return false;
  failed.store(static_cast<int>(step), std::memory_order_relaxed);
  return true;
}

void arm(std::uint64_t n) {
  detail::failed.store(-1, std::memory_order_relaxed);
  detail::countdown.store(n, std::memory_order_relaxed);
}

void disarm() { detail::countdown.store(0, std::memory_order_relaxed); }

std::optional<Step> failed_step() {
  int step = detail::failed.load(std::memory_order_relaxed);
  if (step < 0) return std::nullopt;
  return static_cast<Step>(step);
}

}  // namespace model::fault

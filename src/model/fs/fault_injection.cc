/*
 * Keeps the countdown behind fault::injected and the one read-watch action. The countdown falls by
 * compare-and-swap, so steps on several threads each take a distinct count, and only the step that
 * takes it from 1 to 0 records itself and fails. The action lives under a mutex, and the watched
 * flag spares reads the lock when no watch lives.
 */
#include "model/fs/fault_injection.h"

#include <mutex>
#include <utility>

namespace model::fault {
namespace {

std::mutex watch_mutex;
std::function<void(std::uint64_t)> watch_action;  // guarded by watch_mutex

}  // namespace

bool detail::count_down(Step step) {
  std::uint64_t left = countdown.load(std::memory_order_relaxed);
  // This stops at 0 without decrementing, and a failed exchange reloads `left`. For example, after
  // arm(2) the first step leaves 1 and passes, the second leaves 0 and fails, and later steps find
  // 0.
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

void detail::before_read(std::uint64_t offset) {
  // The action is copied under the lock and called outside it. An action that reads files itself
  // then does not take the mutex twice.
  std::function<void(std::uint64_t)> action;
  {
    std::lock_guard lock(watch_mutex);
    action = watch_action;
  }
  if (action) action(offset);
}

ReadWatch::ReadWatch(std::function<void(std::uint64_t offset)> action) {
  {
    std::lock_guard lock(watch_mutex);
    watch_action = std::move(action);
  }
  detail::watched.store(true, std::memory_order_relaxed);
}

ReadWatch::~ReadWatch() {
  // The flag is cleared before the action is dropped, so new reads stop entering before_read
  // first.
  detail::watched.store(false, std::memory_order_relaxed);
  std::lock_guard lock(watch_mutex);
  watch_action = nullptr;
}

}  // namespace model::fault

#pragma once
// Test seam: makes one chosen durable-file step fail, so that tests can check what every
// interruption of a durable write leaves behind. Production code never arms it; unarmed,
// each step pays one relaxed atomic load.
//
// Every write call, full flush (directory flushes included), and rename made by the
// durable-file primitives of model/fs/files.h counts as one step, and so does every kernel
// copy call of a file copy that writes through them. `arm(n)` makes the n-th step from now
// fail with EIO, once; then the seam is unarmed again. Not for concurrent use by several
// tests at once: one counter serves the whole process.
//
// A ReadWatch lets a test act just before a file is read at an offset, so that it can
// change the file halfway through a read; without one, a read pays one relaxed atomic load.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace model::fault {

enum class Step { write, flush, rename };

namespace detail {
inline std::atomic<std::uint64_t> countdown{0};  // 0: unarmed
inline std::atomic<int> failed{-1};              // the Step that failed last, -1 for none
inline std::atomic<bool> watched{false};         // a ReadWatch lives
bool count_down(Step step);
void before_read(std::uint64_t offset);
}  // namespace detail

// True when this step is to fail. Called by the primitives just before the system call.
inline bool injected(Step step) {
  if (detail::countdown.load(std::memory_order_relaxed) == 0) return false;
  return detail::count_down(step);
}

// Makes the `n`-th step from now fail (n >= 1); forgets an earlier failure.
void arm(std::uint64_t n);
// Unarms the seam.
void disarm();
// The step that failed since the last `arm`, if one did.
std::optional<Step> failed_step();

// Called by the positioned reads of a file (read_up_to_at) before they read at `offset`.
inline void reading_at(std::uint64_t offset) {
  if (!detail::watched.load(std::memory_order_relaxed)) return;
  detail::before_read(offset);
}

// While it lives, `action` runs with the offset before every positioned read of a file, on
// the reading thread. One at a time in the process.
class ReadWatch {
 public:
  explicit ReadWatch(std::function<void(std::uint64_t offset)> action);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
};

}  // namespace model::fault

#pragma once
// A mutual-exclusion lock that is handed on in the order it was asked for.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace server {

// Like std::mutex, but a thread that waits is never overtaken by one that asked later, not
// even by the thread that just unlocked it: each lock takes a ticket, and tickets are served
// in order. Meets Lockable (lock_guard, unique_lock, try_lock).
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next lock takes
  std::uint64_t serving_ = 0;  // the ticket that holds the lock, or takes it next
};

}  // namespace server

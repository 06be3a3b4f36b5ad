#pragma once
// A thread kept by the object that owns it, running one task at a time beside the owner's
// thread: work split per block (hashing, reading ahead) costs no thread per block. The
// thread starts with the first task and ends when the object goes.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "model/core/error.h"

namespace model {

// Not thread-safe: one owner calls `begin` and `wait` in turn.
class SideThread {
 public:
  SideThread();
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  // Waits for the task in hand, then ends the thread.
  ~SideThread();

  // Starts `task` on the side thread. The task given before must have been waited for;
  // what `task` uses must live until `wait` returns.
  void begin(std::function<void()> task);
  // Returns once the task given to `begin` has run. An exception that left the task ends it
  // there and comes back here as "side thread failed", caused by its text; whatever the task
  // was to produce is then not there.
  [[nodiscard]] Status wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  std::optional<Error> failure_;  // of the task in hand
  bool pending_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace model

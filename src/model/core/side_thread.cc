/*
 * Runs one task at a time on a worker started by the first begin. begin and wait pass a task and
 * its outcome across under one mutex, with pending_ as the turn flag and stop_ for shutdown.
 */
#include "model/core/side_thread.h"

#include <utility>

namespace model {

SideThread::SideThread() = default;

SideThread::~SideThread() {
  if (!worker_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    // Setting stop_ only after pending_ clears lets a running task finish, so nothing it captured
    // is used after the object is gone.
    changed_.wait(lock, [&] { return !pending_; });
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void SideThread::begin(std::function<void()> task) {
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    pending_ = true;
  }
  changed_.notify_all();
}

Status SideThread::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pending_; });
  if (!failure_) return {};
  Error failure = std::move(*failure_);
  failure_.reset();
  return fail(std::move(failure));
}

void SideThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_ || stop_; });
    if (stop_) return;
    std::function<void()> task = std::move(task_);
    lock.unlock();
    // Nothing may leave the thread's entry: an exception there would end the process.
    std::optional<Error> failure;
    try {
      task();
    } catch (...) {
      failure = Error::from_exception("side thread failed");
    }
    lock.lock();
    // Replaced on every task, so wait sees this task's failure or none.
    failure_ = std::move(failure);
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace model

#include "model/core/side_thread.h"

#include <utility>

namespace model {

SideThread::SideThread() = default;

SideThread::~SideThread() {
  if (!worker_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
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

void SideThread::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pending_; });
}

void SideThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_ || stop_; });
    if (stop_) return;
    std::function<void()> task = std::move(task_);
    lock.unlock();
    task();
    lock.lock();
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace model

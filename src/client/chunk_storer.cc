#include "client/chunk_storer.h"

#include <utility>

namespace client {

ChunkStorer::ChunkStorer(Store store, bool beside) : store_(std::move(store)) {
  if (beside) worker_ = std::thread([this] { run(); });
}

ChunkStorer::~ChunkStorer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ChunkStorer::hand(model::Result<std::string> bytes) {
  std::unique_lock lock(mutex_);
  if (failure_) return;
  waiting_.push_back(std::move(bytes));
  if (!worker_.joinable()) return store_one(lock);
  changed_.notify_all();
}

ChunkStorer::Progress ChunkStorer::progress() {
  std::lock_guard lock(mutex_);
  return {.stored = stored_, .failed = failure_.has_value()};
}

ChunkStorer::Progress ChunkStorer::wait_beyond(std::size_t stored) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stored_ > stored || failure_; });
  return {.stored = stored_, .failed = failure_.has_value()};
}

std::vector<std::string> ChunkStorer::take_spent() {
  std::lock_guard lock(mutex_);
  return std::exchange(spent_, {});
}

model::Status ChunkStorer::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (waiting_.empty() && !busy_); });
  if (failure_) return model::fail(*failure_);
  return {};
}

void ChunkStorer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    if (stop_) return;
    store_one(lock);
  }
}

// Stores the first waiting chunk. Called with the lock held; lets it go while storing.
void ChunkStorer::store_one(std::unique_lock<std::mutex>& lock) {
  model::Result<std::string> bytes = std::move(waiting_.front());
  waiting_.pop_front();
  const std::size_t index = stored_;
  busy_ = true;
  lock.unlock();
  model::Status stored = bytes ? store_(index, *bytes) : model::Status(model::fail(bytes.error()));
  lock.lock();
  busy_ = false;
  if (stored) {
    ++stored_;
    spent_.push_back(std::move(*bytes));
  } else {
    failure_ = std::move(stored).error();
    waiting_.clear();
  }
  changed_.notify_all();
}

}  // namespace client

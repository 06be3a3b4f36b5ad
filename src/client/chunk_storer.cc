/*
 * Runs a store function over handed-over chunk buffers, on worker threads or inline, so that their
 * effects happen in hand-over order. hand queues a buffer, and each worker takes the front under
 * the lock, numbers it and stores it with the lock released; with no workers, hand does this
 * itself. in_turn holds a store back until every earlier chunk is stored. The buffer goes to
 * spent_ on release or when its store ends. The first failure clears the queue. All counters are
 * guarded by one mutex, and progress, wait_beyond and finish watch them through one condition
 * variable.
 */
#include "client/chunk_storer.h"

#include <exception>
#include <string>
#include <utility>

namespace client {
namespace {

// The text of an exception, for its Error: nothing a store throws may end the process
// without a word.
model::Error thrown() {
  // Rethrows the exception in flight, so this may only be called inside a catch handler.
  try {
    throw;
  } catch (const std::exception& e) {
    return model::Error(std::string("storing a chunk failed: ") + e.what());
  } catch (...) {
    return model::Error("storing a chunk failed");
  }
}

}  // namespace

// Slot 0 of beside_ serves the caller when storing inline in hand; slot i+1 serves worker i.
ChunkStorer::ChunkStorer(Store store, std::size_t threads) : store_(std::move(store)), beside_(threads + 1) {
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { run(beside_[i + 1]); });
}

ChunkStorer::~ChunkStorer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Queued chunks are dropped under the lock; stores already running still finish before join.
    waiting_.clear();
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ChunkStorer::hand(model::Buffer bytes) {
  std::unique_lock lock(mutex_);
  // After a failure nothing more can be stored in turn, so new chunks are dropped.
  if (failure_) return;
  waiting_.push_back(std::move(bytes));
  // Without workers the caller stores at once, using slot 0; store_one expects the lock held on
  // entry.
  if (workers_.empty()) return store_one(lock, beside_.front());
  changed_.notify_all();
}

ChunkStorer::Progress ChunkStorer::progress() {
  std::lock_guard lock(mutex_);
  return {.stored = stored_, .released = released_, .failed = static_cast<bool>(failure_)};
}

ChunkStorer::Progress ChunkStorer::wait_beyond(const Progress& seen) {
  std::unique_lock lock(mutex_);
  // Failure also ends the wait, so a caller waiting for progress cannot block forever after
  // storing stops.
  changed_.wait(lock, [&] { return stored_ > seen.stored || released_ > seen.released || failure_; });
  return {.stored = stored_, .released = released_, .failed = static_cast<bool>(failure_)};
}

std::vector<model::Buffer> ChunkStorer::take_spent() {
  std::lock_guard lock(mutex_);
  return std::exchange(spent_, {});
}

model::Status ChunkStorer::finish() {
  std::unique_lock lock(mutex_);
  // Even after a failure it waits until busy_ is zero, so that no store still runs when the caller
  // goes on.
  changed_.wait(lock, [&] { return busy_ == 0 && (failure_ || waiting_.empty()); });
  if (failure_) return model::fail(failure_.error());
  return {};
}

void ChunkStorer::run(model::SideThread& beside) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    // Checked before taking work, so no queued chunk starts once destruction has begun.
    if (stop_) return;
    store_one(lock, beside);
  }
}

// Stores the first waiting chunk. Called with the lock held; lets it go while storing.
void ChunkStorer::store_one(std::unique_lock<std::mutex>& lock, model::SideThread& beside) {
  model::Buffer bytes = std::move(waiting_.front());
  waiting_.pop_front();
  // Taken under the lock, so indexes follow queue order.
  const std::size_t index = taken_++;
  ++busy_;
  lock.unlock();
  const InTurn in_turn = [this, index]() -> model::Status {
    std::unique_lock turn(mutex_);
    // Index 3, for example, goes ahead once stored_ reaches 3; otherwise it wakes on a failure and
    // fails too.
    changed_.wait(turn, [&] { return stored_ == index || !failure_.before(index); });
    if (stored_ == index) return {};
    return model::fail("an earlier chunk was not stored");
  };
  // The buffer is spent once: when the store releases it, or else when the store ends.
  bool spent = false;
  // The spent flag keeps the buffer from being spent twice when release has already spent it.
  auto spend = [&] {  // with the lock held
    spent = true;
    ++released_;
    spent_.push_back(std::move(bytes));
  };
  const Release release = [&] {
    std::lock_guard held(mutex_);
    spend();
    changed_.notify_all();
  };
  model::Status stored;
  // A throwing store becomes a failed status, so busy_ is still lowered and the failure recorded.
  try {
    stored = store_(index, bytes.bytes(), beside, in_turn, release);
  } catch (...) {
    stored = model::fail(thrown());
  }
  lock.lock();
  --busy_;
  // A store that never called release has its buffer spent here, so released_ counts every chunk
  // taken, whatever the outcome.
  if (!spent) spend();
  if (stored) {
    // The next index's in_turn waits on this counter, woken by the notify below.
    ++stored_;
  } else {
    fail_at(index, std::move(stored).error());
  }
  changed_.notify_all();
}

void ChunkStorer::fail_at(std::size_t index, model::Error error) {
  failure_.fail_at(index, std::move(error));
  // Queued chunks are dropped, since nothing after the failure is stored.
  waiting_.clear();
}

}  // namespace client

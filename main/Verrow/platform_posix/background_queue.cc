// The background queue: one thread per task; finished threads are joined
// as new work comes, the rest when the queue goes.

#include <atomic>
#include <mutex>
#include <thread>

#include "platform.h"

namespace platform {

// Threads not yet joined, each with a flag that its own thread sets once its task has returned;
// the mutex guards the list.
struct BackgroundQueue::Threads {
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex;
  std::vector<Running> running;
};

BackgroundQueue::BackgroundQueue() : threads_(std::make_unique<Threads>()) {}

BackgroundQueue::~BackgroundQueue() {
  std::vector<Threads::Running> running;
  {
    std::lock_guard lock(threads_->mutex);
    // The list is taken out under the lock and joined outside it, so this waits for every task
    // still running without holding the mutex.
    running.swap(threads_->running);
  }
  for (auto& r : running) r.thread.join();
}

void BackgroundQueue::async(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done] {
    work();
    done->store(true);
  });
  std::vector<Threads::Running> finished;
  {
    std::lock_guard lock(threads_->mutex);
    auto& running = threads_->running;
    // An entry whose flag is set has finished its task, so joining it below returns promptly; the
    // others stay for a later call or the destructor.
    for (auto it = running.begin(); it != running.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    running.push_back({std::move(thread), done});
  }
  for (auto& r : finished) r.thread.join();
}

}  // namespace platform

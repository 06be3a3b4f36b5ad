// The stand-in's event loop: one thread serves the main queue, the timers and the
// terminal; other threads wake it through a pipe.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "standin.h"

namespace standin {

struct EventLoop::ScheduledTimer : platform::Timer {
  double interval = 0;
  bool repeats = false;
  std::function<void()> block;
  Instant next;
  double timeInterval() const override { return interval; }
};

namespace {

// Fractional seconds become clock ticks: 0.25 gives 250 ms; `duration_cast` truncates what is
// finer than a tick.
std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

EventLoop::EventLoop() {
  int fds[2];
  // Non-blocking, so `wake` cannot block on a full pipe and the drain in `run` stops once the pipe
  // is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

EventLoop::~EventLoop() {
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void EventLoop::wake() {
  char byte = 1;
  // A full pipe already holds a wake-up.
  while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void EventLoop::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
  }
  wake();
}

void EventLoop::asyncAfter(double delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    delayed_.push_back({std::chrono::steady_clock::now() + seconds(delay), std::move(work)});
  }
  wake();
}

std::shared_ptr<platform::Timer> EventLoop::scheduledTimer(double interval, bool repeats,
                                                           std::function<void()> block) {
  auto timer = std::make_shared<ScheduledTimer>();
  timer->interval = interval;
  timer->repeats = repeats;
  timer->block = std::move(block);
  // The first firing comes one interval after scheduling, not at once.
  timer->next = std::chrono::steady_clock::now() + seconds(interval);
  timers_.push_back(timer);
  return timer;
}

void EventLoop::runDueWork() {
  Instant now = std::chrono::steady_clock::now();
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // Sorting by due time puts all due work in front, and the stable sort keeps equal times in
    // submission order; it then queues behind work already ready.
    std::stable_sort(delayed_.begin(), delayed_.end(),
                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    auto due = std::find_if(delayed_.begin(), delayed_.end(), [&](const Delayed& d) { return d.due > now; });
    for (auto it = delayed_.begin(); it != due; ++it) ready_.push_back(std::move(it->work));
    delayed_.erase(delayed_.begin(), due);
    // Work is taken out under the lock and run outside it, so it may call `async`; what it queues
    // waits for the next pass.
    work.swap(ready_);
  }
  for (auto& item : work) item();

  now = std::chrono::steady_clock::now();
  // Iterating a copy lets a block add timers, and lets one-shot timers be erased, without
  // disturbing the loop.
  auto timers = timers_;
  for (auto& timer : timers) {
    if (timer->next > now) continue;
    timer->block();
    if (timer->repeats) {
      timer->next += seconds(timer->interval);
      // A timer that fell more than an interval behind restarts from now instead of firing
      // repeatedly: interval 1 s, due 10.0, now 12.5 gives 11.0, then 13.5.
      if (timer->next <= now) timer->next = now + seconds(timer->interval);
    } else {
      std::erase(timers_, timer);
    }
  }
}

void EventLoop::run(const std::function<bool()>& onInput, TerminationSignals& signals,
                    const std::function<void()>& onTermination) {
  bool inputOpen = true;
  for (;;) {
    runDueWork();

    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      // Work queued during the pass runs at once, without polling.
      if (!ready_.empty()) continue;
      std::optional<Instant> next;
      for (const auto& d : delayed_) next = next ? std::min(*next, d.due) : d.due;
      for (const auto& t : timers_) next = next ? std::min(*next, t->next) : t->next;
      if (next) {
        auto wait = std::chrono::duration<double, std::milli>(*next - std::chrono::steady_clock::now()).count();
        // Rounding up to whole milliseconds keeps poll from waking just before the due time: 0.3
        // ms waits 1; a past time waits 0; nothing pending waits without limit (-1).
        timeout = static_cast<int>(std::max(0.0, std::ceil(wait)));
      }
    }

    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {signals.descriptor(), POLLIN, 0}, {0, POLLIN, 0}};
    // Descriptor 0 is standard input; after it ends only the first two entries are watched.
    int count = ::poll(fds, inputOpen ? 3 : 2, timeout);
    // A failed poll, as on EINTR, recomputes the timeout and polls again.
    if (count < 0) continue;
    if (fds[1].revents & POLLIN) {
      // Clearing first means a refused termination does not fire again until the next signal.
      signals.clear();
      onTermination();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      char buffer[256];
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    }
    // POLLNVAL means standard input is closed, so it is no longer watched.
    if (inputOpen && fds[2].revents & POLLNVAL) inputOpen = false;
    if (inputOpen && fds[2].revents & (POLLIN | POLLHUP | POLLERR)) inputOpen = onInput();
  }
}

}  // namespace standin

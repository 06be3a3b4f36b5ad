/*
 * Lets a shutdown request arrive before the service is listening: it is kept as an early limit and
 * acted on once a stopper is registered. Stoppers are always called outside the mutex.
 */
#include "server/shutdown_state.h"

namespace server {

void ShutdownHandle::State::listening(std::function<void(std::chrono::milliseconds)> stopper) {
  std::optional<std::chrono::milliseconds> asked;
  {
    std::lock_guard lock(mutex);
    phase = Phase::listening;
    stop = stopper;
    // Reads a limit requested before listening began, so it can be applied at once.
    asked = early;
  }
  if (asked) stopper(*asked);
}

void ShutdownHandle::State::ended() {
  std::lock_guard lock(mutex);
  phase = Phase::ended;
  stop = nullptr;
}

ShutdownHandle::ShutdownHandle() : state_(std::make_shared<State>()) {}

void ShutdownHandle::graceful_shutdown(std::chrono::milliseconds limit) const {
  std::function<void(std::chrono::milliseconds)> stop;
  {
    std::lock_guard lock(state_->mutex);
    // Only the first limit asked for while starting is kept.
    if (state_->phase == State::Phase::starting && !state_->early) state_->early = limit;
    stop = state_->stop;
  }
  // With no stopper set, as after ended, the request does nothing more.
  if (stop) stop(limit);
}

}  // namespace server

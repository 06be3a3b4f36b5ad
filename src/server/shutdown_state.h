#pragma once
// Internal to the HTTPS service: what a ShutdownHandle shares with the service it stops.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "server/https_service.h"

namespace server {

struct ShutdownHandle::State {
  enum class Phase { starting, listening, ended };
  std::mutex mutex;
  Phase phase = Phase::starting;
  std::function<void(std::chrono::milliseconds)> stop;  // set while listening
  std::optional<std::chrono::milliseconds> early;       // asked for before listening

  // The service listens; `stopper` stops it from now on, at once if that was asked already.
  void listening(std::function<void(std::chrono::milliseconds)> stopper);
  // The service has returned.
  void ended();
};

}  // namespace server

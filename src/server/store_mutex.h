#pragma once
// The server state behind the store mutex, the one lock around it. One instance per serve run, shared by the HTTPS service and every route handler.
//
// Every handler body takes `mutex` (through take_turn) before it looks at `store` and keeps
// it until its answer is built (file reads, hashing, synced writes and password work
// included), so handler bodies run strictly one at a time, in the order they asked:
// as_device (device_route.h) takes it for the routes of a device, sign-in takes it itself.
// Body reading, JSON parsing and the JSON writing of answers happen outside it.

#include <mutex>
#include <optional>
#include <utility>

#include "server/fair_mutex.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

struct StoreMutex {
  explicit StoreMutex(Store state) : store(std::move(state)) {}

  FairMutex mutex;
  Store store;
};

// The store mutex for a handler of a request with `hearing`, or nullopt (the mutex released
// again) when nobody can hear the answer by the time it is taken: the stream was reset or
// the connection has gone, as every connection has once a drain ends. Such a handler
// returns unheard_error() without running; only the one that holds the mutex then finishes.
inline std::optional<std::unique_lock<FairMutex>> take_turn(StoreMutex& shared, const Hearing& hearing) {
  std::unique_lock lock(shared.mutex);
  if (hearing.ended()) return std::nullopt;
  return lock;
}

}  // namespace server

#pragma once
// The server state behind the store mutex, the only lock inside the process. One instance
// per serve run, shared by the HTTPS service and every route handler.
//
// Every handler body takes `mutex` before it looks at `store` and keeps it until its answer
// is built (file reads, hashing, synced writes and password work included), so handler
// bodies run strictly one at a time: as_device (device_route.h) takes it for the routes of
// a device, sign-in takes it itself. Body reading, JSON parsing and the JSON writing of
// answers happen outside it.

#include <mutex>
#include <utility>

#include "server/store.h"

namespace server {

struct StoreMutex {
  explicit StoreMutex(Store state) : store(std::move(state)) {}

  std::mutex mutex;
  Store store;
};

}  // namespace server

#pragma once
// The server state behind the store mutex, the only lock inside the process. One instance
// per serve run, shared by the HTTPS service and every route handler.
//
// Every handler body takes `mutex` before it looks at `store` and keeps it until its answer
// is built (file reads, hashing, synced writes and password work included), so handler
// bodies run strictly one at a time. Body reading, JSON parsing and the JSON writing of
// answers happen outside it.

#include <mutex>
#include <utility>

#include "model/block_reader.h"
#include "model/side_thread.h"
#include "server/store.h"

namespace server {

struct StoreMutex {
  explicit StoreMutex(Store state) : store(std::move(state)) {}

  std::mutex mutex;
  Store store;
  // The commit check's reader, its thread and its buffers kept from commit to commit: fresh
  // memory for every chunk would cost a page fault per page. Used only under `mutex`.
  model::BlockReader chunk_reader{2};
  // Hashes a stored chunk while it is written. Used only under `mutex`.
  model::SideThread chunk_hasher;
};

}  // namespace server

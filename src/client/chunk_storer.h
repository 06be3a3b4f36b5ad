#pragma once
// Storing the chunks of one download while the connection goes on receiving the chunks
// after them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/error.h"

namespace client {

// Runs `store` on each handed-over chunk in the order of hand-over, one at a time: on a
// thread of its own when `beside` is set, otherwise at once in `hand`. After the first
// failure (a failed hand-over or a failed store) nothing more is stored, and that failure
// is the outcome. Used from one thread; `store` runs on the storer's.
class ChunkStorer {
 public:
  using Store = std::function<model::Status(std::size_t index, const std::string& bytes)>;

  ChunkStorer(Store store, bool beside);
  ChunkStorer(const ChunkStorer&) = delete;
  ChunkStorer& operator=(const ChunkStorer&) = delete;
  // Lets the chunk being stored finish; those still waiting are dropped.
  ~ChunkStorer();

  // Hands over the next chunk (indexes count from 0): its bytes, or the failure that took
  // their place.
  void hand(model::Result<std::string> bytes);

  // How many chunks are stored, and whether storing has stopped at a failure.
  struct Progress {
    std::size_t stored = 0;
    bool failed = false;
  };
  Progress progress();
  // Waits until more than `stored` chunks are stored or storing has failed.
  Progress wait_beyond(std::size_t stored);

  // The buffers of the chunks stored since the last call, for reuse.
  std::vector<std::string> take_spent();

  // Waits until every handed-over chunk is stored; the first failure, if any.
  model::Status finish();

 private:
  void run();
  void store_one(std::unique_lock<std::mutex>& lock);

  Store store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<model::Result<std::string>> waiting_;
  std::vector<std::string> spent_;
  std::size_t stored_ = 0;
  std::optional<model::Error> failure_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;  // last, so that it starts once everything it uses exists
};

}  // namespace client

#pragma once
// Storing the chunks of one download while the connection goes on receiving the chunks
// after them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/first_failure.h"
#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/core/side_thread.h"

namespace client {

// Runs `store` on each handed-over chunk: on `threads` threads of its own, so that chunks
// are written while those before them are flushed, or, with none, at once in `hand`. Each
// of those threads (the caller's, with none) has a side thread of its own, handed to
// `store` for work beside it (the chunk's hash); they all end when the storer goes.
// `store` calls `release` once it reads the bytes no more (before its flush): their buffer
// is then spent, ready for reuse, while the store goes on. The chunks still take effect in
// the order of hand-over: `store` calls `in_turn` just before its step that makes the
// chunk count (the rename), which waits until every chunk before it is stored, and fails,
// so that the store must undo its work and fail, when one of them failed. After the first
// failure in that order nothing more is stored, and that failure is the outcome; a store
// that throws fails with the exception's text. Used from one thread; `store` runs on the
// storer's.
class ChunkStorer {
 public:
  using InTurn = std::function<model::Status()>;
  using Release = std::function<void()>;
  using Store = std::function<model::Status(std::size_t index, std::string_view bytes, model::SideThread& beside,
                                            const InTurn& in_turn, const Release& release)>;

  ChunkStorer(Store store, std::size_t threads);
  ChunkStorer(const ChunkStorer&) = delete;
  ChunkStorer& operator=(const ChunkStorer&) = delete;
  // Lets the chunks being stored finish; those still waiting are dropped.
  ~ChunkStorer();

  // Hands over the bytes of the next chunk (indexes count from 0).
  void hand(model::Buffer bytes);

  // How many chunks are stored, how many buffers are spent (in any order), and whether
  // storing has stopped at a failure.
  struct Progress {
    std::size_t stored = 0;
    std::size_t released = 0;
    bool failed = false;
  };
  Progress progress();
  // Waits until more chunks are stored or more buffers spent than `seen` tells, or storing
  // has failed.
  Progress wait_beyond(const Progress& seen);

  // The buffers spent since the last call, for reuse.
  std::vector<model::Buffer> take_spent();

  // Waits until every handed-over chunk is stored, or until storing has stopped at a
  // failure and no store runs any more; the first failure, if any.
  model::Status finish();

 private:
  void run(model::SideThread& beside);
  void store_one(std::unique_lock<std::mutex>& lock, model::SideThread& beside);
  // Records the failure of chunk `index` unless one before it failed already.
  void fail_at(std::size_t index, model::Error error);

  Store store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<model::Buffer> waiting_;
  std::vector<model::Buffer> spent_;
  std::size_t taken_ = 0;   // chunks taken for storing, in order
  std::size_t stored_ = 0;  // chunks stored, always the first ones
  std::size_t released_ = 0;  // buffers spent: released, or their store over
  FirstFailure failure_;
  std::size_t busy_ = 0;
  bool stop_ = false;
  // One for each worker and one for the caller; a deque, so that they stay in place.
  std::deque<model::SideThread> beside_;
  std::vector<std::thread> workers_;  // last, so that they start once everything they use exists
};

}  // namespace client

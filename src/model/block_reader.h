#pragma once
// Reading a file, or a list of chunk files, block by block while the blocks are hashed:
// the one loop behind the scan's describe, the looks at a file, the upload's chunk reads
// and the server's commit check.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/core/hash.h"

namespace model {

// The hashes a read computes: each block's own (its chunk id), the hash of all blocks
// together, or both.
enum class Hashes { chunk_ids, whole, both };

// Reads the blocks of one job at a time into buffers of buffer_size bytes drawn from a pool
// as the job starts: its own, which keeps them from job to job, or one it shares with the
// other readers and transfers of a session. A stopped job gives its buffers back, each held
// block's once it is released.
// A job read ahead runs on a thread the reader starts at its first such job and ends when
// it goes: that thread reads the next blocks into the free buffers and computes their chunk
// ids, while the caller's thread takes the blocks in order and computes the whole hash.
// Reading stops after the last block, a read error, or a block whose id is not the one
// expected; the caller meets that block (or error) last. An exception that leaves
// `Job::read` or `Job::on_ready` on the reader's thread ends the job's reading the same
// way, as the error "block reader failed" caused by its text.
//
// One owner: `start`, `ready`, `next`, `release`, `stop` and `whole` are called from one
// thread at a time; only `Job::read` and `Job::on_ready` run on the reader's thread.
class BlockReader {
 public:
  // Reads block `index` into `buffer` and returns how many bytes it holds.
  using ReadBlock = std::function<Result<std::size_t>(std::size_t index, std::span<char> buffer)>;

  struct Job {
    ReadBlock read = {};
    // The most blocks the job has.
    std::size_t blocks = static_cast<std::size_t>(-1);
    // A block shorter than a chunk is the last one, and one of no bytes is none: a file
    // read to its end.
    bool until_short = false;
    Hashes hashes = Hashes::both;
    // When not empty, block i must have the chunk id expected[i]; blocks beyond it are
    // not read.
    std::vector<std::string_view> expected = {};
    // Read ahead on the reader's thread; otherwise each block is read in `next`.
    bool ahead = true;
    // Called on the reader's thread each time a block (or the end) becomes ready.
    std::function<void()> on_ready = {};
  };

  struct Block {
    std::size_t index = 0;
    std::string_view bytes;  // valid until the block is released
    std::string id = {};     // empty unless chunk ids are computed
    bool matches = true;     // the id is the one expected (always, when none is)
    std::size_t buffer = 0;
  };

  // `buffers` buffers at a time, from `pool`, or from a pool of the reader's own.
  explicit BlockReader(std::size_t buffers = 2, std::shared_ptr<BufferPool> pool = nullptr);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  // Stops the job in hand, then ends the thread.
  ~BlockReader();

  // Starts `job`, stopping the one before it if the owner has not.
  void start(Job job);
  // True when `next` would not wait.
  bool ready();
  // The next block in order, none once the job is over, or the read error that ended it.
  // A block holds its buffer until it is released; reading ahead waits for free buffers.
  Result<std::optional<Block>> next();
  void release(const Block& block);
  // Ends the job: waits for the read in hand; blocks not taken yet are dropped and every
  // buffer is free again. The bytes of blocks still held stay as they are until released.
  void stop();
  // The hash of every block taken, once `next` has returned none, for a job with the whole
  // hash. A job whose first block was its last has it as that block's id, hashed once.
  std::string whole();

 private:
  struct Ready {
    std::size_t index = 0;
    std::size_t buffer = 0;
    Result<std::size_t> length = std::size_t{0};
    std::string id = {};
    bool matches = true;
  };

  std::span<char> buffer(std::size_t index);
  // Reads and hashes the next block into buffer `b` (no lock held).
  Ready read_one(std::size_t index, std::size_t b);
  // Whether `ready` ends the job's reading.
  bool is_last(const Ready& ready) const;
  void run();

  std::shared_ptr<BufferPool> pool_;
  std::vector<Buffer> buffers_;  // a slot without memory gets it from the pool at the next start
  Job job_;
  std::optional<Sha256> whole_;
  std::string single_;  // the first block's id, when it may be the whole hash
  bool multi_ = false;  // more than one block taken
  std::size_t taken_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;
  std::deque<Ready> ready_;
  std::optional<Error> failure_;  // what ended the job's reading on the reader's thread
  std::size_t next_read_ = 0;
  bool active_ = false;    // a job is started and not stopped
  bool ahead_ = false;     // and it is read on the reader's thread
  bool reading_ = false;   // its reading has not ended
  bool busy_ = false;      // the thread is at a read
  bool quit_ = false;
  std::thread thread_;     // started at the first job read ahead
};

// Stops `reader`'s job when it goes out of scope: declared after what the job reads from
// (an open file, a plan), so that no read runs once that is gone.
class StopReading {
 public:
  explicit StopReading(BlockReader& reader) : reader_(reader) {}
  StopReading(const StopReading&) = delete;
  StopReading& operator=(const StopReading&) = delete;
  ~StopReading() { reader_.stop(); }

 private:
  BlockReader& reader_;
};

}  // namespace model

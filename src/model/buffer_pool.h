#pragma once
// Chunk-sized buffers that outlive the jobs using them: fresh memory costs a page fault per
// page on first touch, so the reads, looks and transfers of one session draw their buffers
// from one pool and give them back, and a process touches only as many as it uses at once.

#include <cstddef>
#include <span>
#include <string_view>

#include "model/buffer_memory.h"
#include "model/records.h"
#include "model/spares.h"

namespace model {

// Room for one chunk and one byte more: enough to see that a chunk is too long.
inline constexpr std::size_t buffer_size = chunk_size + 1;

// A block of buffer_size bytes (none once given away) and how many of them hold data.
struct Buffer {
  BufferMemory memory;
  std::size_t size = 0;

  std::string_view bytes() const { return {memory.get(), size}; }
  std::span<char> room() const { return {memory.get(), buffer_size}; }
};

// Buffers given back, for the next taker; safe to use from any thread. It keeps at most
// `keep` spare buffers and lets the others go. The one given back last is taken first: the
// likeliest to have its pages in place.
class BufferPool {
 public:
  explicit BufferPool(std::size_t keep) : spare_(keep) {}

  // A spare buffer, or a fresh one (not touched yet), of no bytes.
  Buffer take();
  // Keeps `buffer`'s memory for a later `take`, or lets it go when enough are kept.
  void give(Buffer buffer);

 private:
  Spares<BufferMemory> spare_;
};

}  // namespace model

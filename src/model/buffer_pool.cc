/*
 * Takes a kept spare before allocating fresh memory; give ignores buffers whose memory is already
 * gone.
 */
#include "model/buffer_pool.h"

#include <utility>

namespace model {

Buffer BufferPool::take() {
  if (auto memory = spare_.take()) return Buffer{.memory = std::move(*memory)};
  return Buffer{.memory = new_buffer_memory(buffer_size)};
}

void BufferPool::give(Buffer buffer) {
  if (buffer.memory) spare_.give(std::move(buffer.memory));
}

}  // namespace model

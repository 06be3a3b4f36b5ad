#include "server/buffer_pool.h"

#include <utility>

#include "server/http.h"

namespace server {

std::string BufferPool::take() {
  if (auto buffer = idle_.take()) return std::move(*buffer);
  // Room for any body, and for a chunk read with the byte that shows it did not grow.
  std::string buffer;
  buffer.reserve(body_limit);
  return buffer;
}

void BufferPool::give_back(std::string buffer) {
  // A manifest's answer may be far larger; it is not kept.
  if (buffer.capacity() < body_limit || buffer.capacity() > 2 * body_limit) return;
  buffer.clear();
  idle_.give(std::move(buffer));
}

}  // namespace server

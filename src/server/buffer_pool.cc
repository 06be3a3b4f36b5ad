#include "server/buffer_pool.h"

#include "server/http.h"

namespace server {

std::string BufferPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::string buffer = std::move(idle_.back());
      idle_.pop_back();
      return buffer;
    }
  }
  // Room for any body, and for a chunk read with the byte that shows it did not grow.
  std::string buffer;
  buffer.reserve(body_limit);
  return buffer;
}

void BufferPool::give_back(std::string buffer) {
  // A manifest's answer may be far larger; it is not kept.
  if (buffer.capacity() < body_limit || buffer.capacity() > 2 * body_limit) return;
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (idle_.size() < kept_) idle_.push_back(std::move(buffer));
}

}  // namespace server

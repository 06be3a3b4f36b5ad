#include "model/buffer_pool.h"

#include <utility>

namespace model {

Buffer BufferPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      Buffer buffer{.memory = std::move(spare_.back())};
      spare_.pop_back();
      return buffer;
    }
  }
  return Buffer{.memory = std::make_unique_for_overwrite<char[]>(buffer_size)};
}

void BufferPool::give(Buffer buffer) {
  if (!buffer.memory) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < keep_) spare_.push_back(std::move(buffer.memory));
}

}  // namespace model

#include "model/buffer_memory.h"

#include <new>

namespace model {

// The system's allocator hands large blocks out as fresh pages of their own already.
BufferMemory new_buffer_memory(std::size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  return BufferMemory(static_cast<char*>(memory));
}

}  // namespace model

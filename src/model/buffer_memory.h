#pragma once
// Memory for the chunk-sized buffers of a pool, asked of the system in the form that costs
// least to touch for the first time. One file per platform (buffer_memory_darwin.cc,
// buffer_memory_linux.cc), chosen by the build.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace model {

struct FreeBufferMemory {
  void operator()(char* memory) const { std::free(memory); }
};
using BufferMemory = std::unique_ptr<char[], FreeBufferMemory>;

// `size` bytes, not touched yet; never null (an allocation failure throws std::bad_alloc).
BufferMemory new_buffer_memory(std::size_t size);

}  // namespace model

#include "model/buffer_memory.h"

#include <sys/mman.h>

#include <new>

namespace model {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

// Whole huge pages are asked for where the system offers them on request: a 4 MiB buffer
// then costs two page faults on first touch instead of 1,024. Only the whole huge pages
// of `size` get the advice, so that a last byte past them (a chunk's one byte more) costs
// one small page when touched, not a huge one.
BufferMemory new_buffer_memory(std::size_t size) {
  void* memory = nullptr;
  const std::size_t reserved = (size + huge_page - 1) / huge_page * huge_page;
  if (::posix_memalign(&memory, huge_page, reserved) != 0) throw std::bad_alloc();
  if (size >= huge_page) (void)::madvise(memory, size / huge_page * huge_page, MADV_HUGEPAGE);
  return BufferMemory(static_cast<char*>(memory));
}

}  // namespace model

#pragma once
// Buffers of a chunk's size kept from one request to the next, for request bodies and
// chunk answers: fresh memory for every 4 MiB would cost a page fault per page.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace server {

// Thread-safe. Keeps at most `kept` idle buffers; the budgets of bodies and answers bound
// how many are in use at once.
class BufferPool {
 public:
  explicit BufferPool(std::size_t kept) : kept_(kept) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // An empty buffer with room for the largest body: one given back while there is one,
  // else a new one.
  std::string take();
  // Keeps `buffer` for a later take when it has that room (and not much more) and fewer
  // than `kept` wait; otherwise frees it.
  void give_back(std::string buffer);

 private:
  std::mutex mutex_;
  std::vector<std::string> idle_;
  const std::size_t kept_;
};

}  // namespace server

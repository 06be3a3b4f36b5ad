#pragma once
// Buffers of a chunk's size kept from one request to the next, for request bodies and
// chunk answers: fresh memory for every 4 MiB would cost a page fault per page.

#include <cstddef>
#include <string>

#include "model/spares.h"

namespace server {

// Thread-safe. Keeps at most `kept` idle buffers; the budgets of bodies and answers bound
// how many are in use at once.
class BufferPool {
 public:
  explicit BufferPool(std::size_t kept) : idle_(kept) {}

  // An empty buffer with a capacity of at least `body_limit`: one given back, emptied and
  // with its capacity unchanged, while any is kept; else a new one.
  std::string take();
  // Keeps `buffer` for a later take when its capacity is at least `body_limit` and at most
  // twice that, and fewer than `kept` are kept; otherwise frees it, so that neither a
  // small buffer nor one grown far larger (a manifest's answer) is handed out again.
  void give_back(std::string buffer);

 private:
  model::Spares<std::string> idle_;
};

}  // namespace server

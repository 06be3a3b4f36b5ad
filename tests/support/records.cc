/*
 * Hashes the whole byte string and each chunk_size slice of it in order; the last chunk may be
 * shorter, and empty input gets no chunks.
 */
#include "support/records.h"

#include "model/core/hash.h"

namespace testing_support {

model::Content content_of(const std::string& bytes) {
  model::Content content{.hash = model::hash(bytes), .size = bytes.size(), .chunks = {}};
  for (std::size_t at = 0; at < bytes.size(); at += model::chunk_size)
    content.chunks.push_back(model::hash(std::string_view(bytes).substr(at, model::chunk_size)));
  return content;
}

}  // namespace testing_support

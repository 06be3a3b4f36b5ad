#include "model/content.h"

#include <algorithm>
#include <string_view>

namespace model {

namespace {

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Status validate_content(const Content& content) {
  if (!is_digest(content.hash)) return fail("invalid content hash");
  for (const std::string& chunk : content.chunks)
    if (!is_digest(chunk)) return fail("invalid content hash");
  // Rounded up without overflow for any 64-bit size.
  std::uint64_t chunks_needed = content.size / chunk_size + (content.size % chunk_size != 0 ? 1 : 0);
  if (content.chunks.size() != chunks_needed) return fail("invalid chunk count");
  if (content.size > largest_content) return fail("file exceeds 1 TiB");
  return {};
}

}  // namespace model

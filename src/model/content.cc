/*
 * Checks a Content record's digests, then its chunk count, then its size, and returns the first
 * failure.
 */
#include "model/content.h"

#include <string_view>

#include "model/core/text.h"

namespace model {

Status validate_content(const Content& content) {
  if (!is_digest_hex(content.hash)) return fail("invalid content hash");
  for (const std::string& chunk : content.chunks)
    if (!is_digest_hex(chunk)) return fail("invalid content hash");
  // Rounded up without overflow for any 64-bit size.
  std::uint64_t chunks_needed = content.size / chunk_size + (content.size % chunk_size != 0 ? 1 : 0);
  // A size of exactly two chunks needs 2, and one byte more needs 3; an empty file needs none.
  if (content.chunks.size() != chunks_needed) return fail("invalid chunk count");
  if (content.size > largest_content) return fail("file exceeds 1 TiB");
  return {};
}

}  // namespace model

// The well-formedness of Content records.

#include <gtest/gtest.h>

#include "model/content.h"
#include "model/core/hash.h"

namespace {

using model::chunk_size;
using model::Content;

// 1 TiB is the largest accepted size: with 262,144 chunks it passes, and one byte more is refused.
constexpr std::uint64_t tib = std::uint64_t{1} << 40;
// 64 lower-case hex digits form a well-formed id, used both as the whole hash and as every chunk
// id.
const std::string digest(64, 'a');

// Only the size and the chunk count vary, so a case can fail the count or size check alone with
// the hashes well-formed.
Content content_of(std::uint64_t size, std::size_t chunks) {
  return Content{digest, size, std::vector<std::string>(chunks, digest)};
}

// An empty string stands for acceptance and otherwise the error message, so one EXPECT_EQ covers
// both outcomes.
std::string outcome(const Content& content) {
  auto status = model::validate_content(content);
  return status ? "" : status.error().message();
}

struct Case {
  const char* label;
  Content content;
  std::string expected;
};

// The chunk count here is the size rounded up to whole chunks: 0 bytes need 0 chunks, 1 byte and
// chunk_size bytes need 1, and chunk_size + 1 bytes need 2.
TEST(ValidateContent, AcceptsWellFormedRecords) {
  const Case cases[] = {
      {"empty file", Content{model::hash(""), 0, {}}, ""},
      {"one byte", content_of(1, 1), ""},
      {"exactly one chunk", content_of(chunk_size, 1), ""},
      {"one byte over one chunk", content_of(chunk_size + 1, 2), ""},
      {"1 TiB", content_of(tib, 262'144), ""},
      {"every hex digit", Content{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1, {digest}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.content), c.expected);
  }
}

// The checks run in a fixed order: every hash is checked for form first, then the chunk count,
// then the 1 TiB limit, and only the first failure is reported.
TEST(ValidateContent, RefusesWithTheFirstFailingCheck) {
  Content upper_hash = content_of(1, 1);
  upper_hash.hash[10] = 'A';
  Content upper_chunk = content_of(chunk_size + 1, 2);
  upper_chunk.chunks[1][63] = 'F';
  Content short_chunk = content_of(1, 1);
  short_chunk.chunks[0].pop_back();
  Content long_hash = content_of(1, 1);
  long_hash.hash += 'a';
  Content non_hex = content_of(1, 1);
  non_hex.hash[0] = 'g';
  // This keeps the upper-case hash and adds a wrong count (1 byte, no chunks), so the hash error
  // must win.
  Content bad_hash_and_count = upper_hash;
  bad_hash_and_count.chunks.clear();

  // tib + 1 bytes need 262,145 chunks, so with 262,144 the count error comes first; UINT64_MAX
  // bytes with no chunks must also give the count error, not the size one.
  const Case cases[] = {
      {"upper-case digit in the hash", upper_hash, "invalid content hash"},
      {"upper-case digit in a later chunk", upper_chunk, "invalid content hash"},
      {"63-character chunk id", short_chunk, "invalid content hash"},
      {"65-character hash", long_hash, "invalid content hash"},
      {"letter outside hex", non_hex, "invalid content hash"},
      {"hash checked before the count", bad_hash_and_count, "invalid content hash"},
      {"empty file with a chunk", content_of(0, 1), "invalid chunk count"},
      {"one chunk too many", content_of(chunk_size, 2), "invalid chunk count"},
      {"one chunk too few", content_of(chunk_size + 1, 1), "invalid chunk count"},
      {"over 1 TiB", content_of(tib + 1, 262'145), "file exceeds 1 TiB"},
      {"count checked before the size", content_of(tib + 1, 262'144), "invalid chunk count"},
      {"largest size without overflow", content_of(UINT64_MAX, 0), "invalid chunk count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.content), c.expected);
  }
}

}  // namespace

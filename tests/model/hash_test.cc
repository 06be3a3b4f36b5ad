// SHA-256 known answers, incremental hashing and hex output.

#include <gtest/gtest.h>

#include "model/core/hash.h"

namespace {

// Each byte becomes two lower-case hex digits, high nibble first. The explicit length keeps the
// leading NUL byte, and an empty input gives an empty string.
TEST(ToHex, WritesLowercaseHighNibbleFirst) {
  EXPECT_EQ(model::to_hex(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(model::to_hex(""), "");
  EXPECT_EQ(model::to_hex("\x01\x10\x9f"), "01109f");
}

struct KnownAnswer {
  const char* label;
  std::string input;
  const char* digest;
};

// The inputs cover the empty message, a short one, one that padding spreads over two blocks, a
// long input and bytes that are all NUL.
const KnownAnswer known_answers[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"bytes with NUL", std::string("\0\0\0", 3), "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
};

TEST(Hash, MatchesKnownAnswers) {
  for (const KnownAnswer& k : known_answers) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(model::hash(k.input), k.digest);
  }
}

TEST(Sha256, IncrementalEqualsOneShot) {
  // Splits around the 64-byte block size, and a split into single bytes.
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7);
  const std::string whole = model::hash(text);
  // 55 is the longest message whose padding still fits in one block, so 56 needs a second block.
  for (std::size_t split : {0, 1, 55, 56, 63, 64, 65, 128, 299, 300}) {
    SCOPED_TRACE(split);
    model::Sha256 digest;
    digest.update(std::string_view(text).substr(0, split));
    digest.update(std::string_view(text).substr(split));
    EXPECT_EQ(digest.finish(), whole);
  }
  model::Sha256 bytewise;
  for (char c : text) bytewise.update(std::string_view(&c, 1));
  EXPECT_EQ(bytewise.finish(), whole);

  // A digest that was never updated finishes as the digest of empty input.
  model::Sha256 nothing;
  EXPECT_EQ(nothing.finish(), known_answers[0].digest);
}

}  // namespace

// The byte-level text helpers: UTF-8 well-formedness, percent-decoding, hex digits and
// ASCII case. Control characters and digests are pinned where they decide (paths, names,
// content records).

#include <gtest/gtest.h>

#include <string>

#include "model/core/text.h"

namespace {

TEST(IsUtf8, AcceptsWellFormedTextOnly) {
  const struct {
    const char* label;
    std::string text;
  } accepted[] = {
      {"empty", ""},
      {"ASCII with NUL", std::string("a\0b", 3)},
      {"two bytes, lowest", "\xc2\x80"},
      {"three bytes, lowest", "\xe0\xa0\x80"},
      {"last before the surrogates", "\xed\x9f\xbf"},
      {"first after the surrogates", "\xee\x80\x80"},
      {"four bytes, lowest", "\xf0\x90\x80\x80"},
      {"highest code point", "\xf4\x8f\xbf\xbf"},
      {"mixed", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(model::is_utf8(c.text));
  }

  const struct {
    const char* label;
    std::string text;
  } refused[] = {
      {"lone continuation byte", "a\x80"},
      {"overlong two bytes (C0)", "\xc0\x80"},
      {"overlong two bytes (C1)", "\xc1\xbf"},
      {"overlong three bytes", "\xe0\x9f\xbf"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf"},
      {"first surrogate", "\xed\xa0\x80"},
      {"last surrogate", "\xed\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"lead byte F5", "\xf5\x80\x80\x80"},
      {"byte FF", "\xff"},
      {"two bytes cut short", "ab\xc3"},
      {"four bytes cut short", "\xf0\x9f\x98"},
      {"continuation missing mid-text", "\xe2\x82" "a"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(model::is_utf8(c.text));
  }
}

TEST(CutText, KeepsWholeCharacters) {
  const struct {
    const char* label;
    std::string text;
    std::size_t count;
    std::string first;
  } by_count[] = {
      {"shorter than the count", "ab", 3, "ab"},
      {"exactly the count", "abc", 3, "abc"},
      {"two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
      {"four-byte character kept whole", "a\xf0\x9f\x98\x80" "b", 2, "a\xf0\x9f\x98\x80"},
      {"a combining mark is a code point of its own", "e\xcc\x81x", 1, "e"},
      {"a stray byte counts as one", "\x80" "ab", 2, "\x80" "a"},
      {"none", "abc", 0, ""},
  };
  for (const auto& c : by_count) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::first_code_points(c.text, c.count), c.first);
  }

  const struct {
    const char* label;
    std::string text;
    std::size_t bytes;
    std::string cut;
  } by_bytes[] = {
      {"fits", "abc", 3, "abc"},
      {"a two-byte character that does not fit goes whole", "a\xc3\xa9", 2, "a"},
      {"a letter and its combining mark stay together", "ae\xcc\x81", 2, "a"},
      {"not UTF-8: cut at a code point", "\xff\xc3\xa9", 2, "\xff"},
  };
  for (const auto& c : by_bytes) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::cut_to_characters(c.text, c.bytes), c.cut);
  }
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  const struct {
    const char* label;
    std::string text;
    std::string decoded;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"escape in capitals and lowercase", "%4A%4a", "JJ"},
      {"escape at the very end", "a%41", "aA"},
      {"escape cut short", "a%4", "a%4"},
      {"lone percent at the end", "a%", "a%"},
      {"not hex", "%zz%4g", "%zz%4g"},
      {"percent before an escape", "%%41", "%A"},
      {"decoded bytes are not decoded again", "%2541", "%41"},
      {"any byte", "%00%ff", std::string("\0\xff", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::percent_decode(c.text), c.decoded);
  }
}

TEST(HexDigitValue, ReadsTheThreeRangesAndNothingBeside) {
  EXPECT_EQ(model::hex_digit_value('0'), 0);
  EXPECT_EQ(model::hex_digit_value('9'), 9);
  EXPECT_EQ(model::hex_digit_value('a'), 10);
  EXPECT_EQ(model::hex_digit_value('f'), 15);
  EXPECT_EQ(model::hex_digit_value('A'), 10);
  EXPECT_EQ(model::hex_digit_value('F'), 15);
  // Each character sits just outside a digit or letter range, plus a space and a high byte. The
  // explicit length of 8 keeps all of them in the string.
  for (char c : std::string("/:@G`g \xff", 8)) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(model::hex_digit_value(c), -1);
  }
}

TEST(AsciiCase, ChangesAsciiLettersOnly) {
  // "@", "[", "`" and "{" border the ASCII letter ranges, so they show that only A–Z and a–z
  // change case. Non-ASCII bytes stay as they are.
  const std::string mixed = "Az@[`{09\xc3\x89\xff";
  EXPECT_EQ(model::ascii_lower(mixed), "az@[`{09\xc3\x89\xff");
  EXPECT_EQ(model::ascii_upper(mixed), "AZ@[`{09\xc3\x89\xff");
  EXPECT_TRUE(model::equals_ignoring_ascii_case("100-Continue", "100-continue"));
  EXPECT_FALSE(model::equals_ignoring_ascii_case("\xc3\xa9", "\xc3\x89")) << "non-ASCII letters keep their case";
  EXPECT_FALSE(model::equals_ignoring_ascii_case("@", "`")) << "neighbours of the letters are not letters";
  EXPECT_FALSE(model::equals_ignoring_ascii_case("json", "jso"));
  EXPECT_TRUE(model::is_ascii(std::string("\0\x7f", 2)));
  EXPECT_FALSE(model::is_ascii("a\x80"));
}

}  // namespace

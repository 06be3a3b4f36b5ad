/*
 * Checks the name rules. A username is trimmed of ASCII and Unicode white space, lower-cased, and
 * must then be 2 to 48 ASCII letters, digits, hyphens or underscores. A display name is trimmed
 * and must be 1 to 128 bytes with no C0, DEL or C1 control characters. Trimming stops at invalid
 * UTF-8, and a device name must be 1 to 64 ASCII letters, digits, hyphens or underscores.
 */
#include "accounts/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const username_rule = "username must be 2\u201348 letters, numbers, hyphens or underscores";

TEST(Username, NormalisesAndAccepts) {
  struct Case {
    const char* label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"spaces around, mixed case", "  Alice_01  ", "alice_01"},
      {"tabs and line feeds around", "\t\nbob\r\n", "bob"},
      {"Unicode white space around (NBSP, ideographic space)", "\u00a0carol\u3000", "carol"},
      {"two characters", "ab", "ab"},
      {"48 characters", std::string(48, 'x'), std::string(48, 'x')},
      {"hyphen, underscore, digits", "a-b_9", "a-b_9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto name = accounts::username(c.input);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, c.expected);
  }
}

// Length is counted after trimming, so "  a  " is one character. Letters outside ASCII are refused
// even when they look like ASCII, as the fullwidth a does.
TEST(Username, Refuses) {
  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"one character", "a"},
      {"one character after trimming", "  a  "},
      {"49 characters", std::string(49, 'x')},
      {"empty", ""},
      {"full stop", "alice.b"},
      {"inner space", "alice b"},
      {"letter outside ASCII", "\u00e9mile"},
      {"ASCII-looking fullwidth letter", "\uff41bc"},
      {"control character", "al\x01ice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto name = accounts::username(c.input);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), username_rule);
  }
}

TEST(DisplayName, TrimsAndAccepts) {
  auto name = accounts::display_name("  Alice Ström  ");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Alice Ström");

  // The 128 n's pass because the limit applies after the surrounding spaces are trimmed.
  std::string exactly_128 = "  " + std::string(128, 'n') + "  ";
  auto long_name = accounts::display_name(exactly_128);
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->size(), 128u);

  // U+00A0 inside is white space but no control character.
  EXPECT_TRUE(accounts::display_name("a\u00a0b"));
  // U+00A0 (C2 A0) shares its lead byte with the C1 controls and must not be mistaken for one.
  EXPECT_TRUE(accounts::display_name("\u00a1\u00bf"));
}

// The limit counts bytes, so 127 ASCII bytes plus the two-byte é is too long. C0 controls, DEL and
// the C1 controls U+0085 and U+009F are refused anywhere inside.
TEST(DisplayName, Refuses) {
  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"spaces only", "    "},
      {"129 bytes", std::string(129, 'n')},
      {"128 bytes of which one multi-byte character crosses the limit", std::string(127, 'n') + "\u00e9"},
      {"tab inside", "Al\tice"},
      {"line feed inside", "Al\nice"},
      {"NUL inside", std::string("Al\0ice", 6)},
      {"DEL inside", "Al\x7fice"},
      {"U+0085 inside", "Al\u0085ice"},
      {"U+009F inside", "Al\u009fice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto name = accounts::display_name(c.input);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), "invalid display name");
  }
}

// Trimming stops at the first byte that is not valid UTF-8, so 0xFF stays while the spaces around
// it go. Input of spaces only trims to empty.
TEST(TrimWhiteSpace, StopsAtInvalidUtf8) {
  EXPECT_EQ(accounts::trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(accounts::trim_white_space("   "), "");
}

TEST(DeviceName, LettersDigitsHyphenAndUnderscoreUpTo64) {
  struct Case {
    const char* label;
    std::string name;
    bool accepted;
  } cases[] = {
      {"one letter", "a", true},
      {"every kind of character", "Mac-mini_2", true},
      {"64 characters", std::string(64, 'x'), true},
      {"empty", "", false},
      {"65 characters", std::string(65, 'x'), false},
      {"a space", "my mac", false},
      {"a dot", "mac.local", false},
      {"a letter beyond ASCII", "M\u00e4c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(accounts::is_device_name(c.name), c.accepted);
  }
}

}  // namespace

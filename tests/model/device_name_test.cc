/*
 * Checks which device names model::is_device_name accepts: 1 to 64 ASCII letters, digits, hyphens
 * and underscores, while empty, 65-character, spaced, dotted or non-ASCII names are refused.
 */
#include "model/device_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    EXPECT_EQ(model::is_device_name(c.name), c.accepted);
  }
}

}  // namespace

// The app's own JSON reader and writer.

#include <gtest/gtest.h>

#include "json.h"

namespace {

TEST(AppJson, AcceptsOneDocumentWithWhitespaceAround) {
  struct Case {
    std::string text;
  } accepted[] = {
      {"{}"}, {" \t\r\n[]\n"}, {"{\"a\":[1,-2.5e3,true,false,null,\"x\"]}"}, {"\"\\u00e9\\ud83d\\ude00\\n\""},
      {"0"},  {"-0.0"},        {"{\"a\":1,\"a\":2}"},
  };
  for (const auto& c : accepted) EXPECT_TRUE(app::parseJson(c.text)) << c.text;

  // 400 levels of nesting lie within the parser's depth limit. The 100000-level case below lies
  // beyond it.
  std::string deep(400, '[');
  deep += std::string(400, ']');
  EXPECT_TRUE(app::parseJson(deep));
}

TEST(AppJson, RefusesAnythingElse) {
  const char* refused[] = {
      "",           "{",           "[1,]",          "{\"a\" 1}",    "[] []",          "[]x",
      "01",         "1.",          "+1",            ".5",           "1e",             "tru",
      "\"a\tb\"",   "\"\\x\"",     "\"\\ud800\"",   "\"\\udc00x\"", "\"\xff\"",       "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "{1:2}", "[1e999]",       "'a'",
  };
  for (const char* text : refused) EXPECT_FALSE(app::parseJson(text)) << text;
  EXPECT_FALSE(app::parseJson(std::string(100000, '['))) << "nesting is bounded";
}

TEST(AppJson, ReadsValuesAndTheLastOfRepeatedKeys) {
  // With "s" twice, the later value "last" replaces "x\"y". Typed getters return null when a
  // member has another type.
  auto value = app::parseJson(R"({"s":"x\"y","n":18446744073709551615,"b":true,"o":{"k":null},"s":"last"})");
  ASSERT_TRUE(value && value->object());
  const auto& object = *value->object();
  EXPECT_EQ(*object.string("s"), "last");
  EXPECT_EQ(object.number("n")->exactUnsigned(), 18446744073709551615ull);
  EXPECT_TRUE(*object.boolean("b"));
  EXPECT_TRUE(object.object("o")->find("k")->isNull());
  EXPECT_EQ(object.string("n"), nullptr) << "a member of another type";
  EXPECT_EQ(object.find("missing"), nullptr);
}

TEST(AppJson, ExactUnsignedOnlyForWholeNonNegativeNumbers) {
  struct Case {
    std::string literal;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},      {"42", 42}, {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", {}},
      {"-1", {}},    {"1.5", {}}, {"2.0", 2}, {"1e3", 1000}, {"-0", 0},
  };
  for (const auto& c : cases) {
    auto value = app::parseJson(c.literal);
    ASSERT_TRUE(value && value->number()) << c.literal;
    EXPECT_EQ(value->number()->exactUnsigned(), c.expected) << c.literal;
  }
}

TEST(AppJson, WritesCompactObjectsOfStrings) {
  auto written = app::encodeJsonObject({{"username", "ann \"a\"\\"}, {"password", "p\n\x01é"}, {"device", ""}});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, R"({"username":"ann \"a\"\\","password":"p\n\u0001é","device":""})");
  auto back = app::parseJson(*written);
  ASSERT_TRUE(back && back->object());
  EXPECT_EQ(*back->object()->string("password"), "p\n\x01é");

  // A string that is not UTF-8 refuses the whole object with an error naming its key, rather than
  // writing a lossy escape.
  auto refused = app::encodeJsonObject({{"password", "\xff"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The text of \"password\" is not valid UTF-8 and cannot be written as JSON.");
}

}  // namespace

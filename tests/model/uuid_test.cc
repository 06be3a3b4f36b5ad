// Random UUIDs, the UUID reader, secure random bytes and the clock.

#include <gtest/gtest.h>

#include <chrono>

#include <ctime>
#include <regex>
#include <set>

#include "model/core/clock.h"
#include "model/core/random.h"
#include "model/core/uuid.h"

namespace {

TEST(NewUuid, IsVersion4InBothForms) {
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex simple("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string uuid = model::new_uuid();
    EXPECT_TRUE(std::regex_match(uuid, hyphenated)) << uuid;
    std::string plain = model::new_uuid_simple();
    EXPECT_TRUE(std::regex_match(plain, simple)) << plain;
    seen.insert(uuid);
    seen.insert(plain);
  }
  EXPECT_EQ(seen.size(), 400u) << "random UUIDs do not repeat";
}

TEST(ParseUuid, ReadsTheUsualFormsAsHyphenatedLowercase) {
  const std::string canonical = "0f8e2a3c-4b5d-4e6f-8a9b-0c1d2e3f4a5b";
  const struct {
    const char* label;
    std::string text;
  } accepted[] = {
      {"hyphenated", canonical},
      {"capitals", "0F8E2A3C-4B5D-4E6F-8A9B-0C1D2E3F4A5B"},
      {"simple", "0f8e2a3c4b5d4e6f8a9b0c1d2e3f4a5b"},
      {"simple in capitals", "0F8E2A3C4B5D4E6F8A9B0C1D2E3F4A5B"},
      {"braced", "{" + canonical + "}"},
      {"urn", "urn:uuid:" + canonical},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::parse_uuid(c.text), canonical);
  }
  EXPECT_EQ(model::parse_uuid("00000000-0000-0000-0000-000000000000"), "00000000-0000-0000-0000-000000000000")
      << "any version is a UUID";

  const struct {
    const char* label;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"owner", "owner"},
      {"one digit short", canonical.substr(1)},
      {"one digit more", canonical + "0"},
      {"hyphen misplaced", "0f8e2a3c4-b5d-4e6f-8a9b-0c1d2e3f4a5b"},
      {"non-hex digit", "0f8e2a3c-4b5d-4e6f-8a9b-0c1d2e3f4a5g"},
      {"unclosed brace", "{" + canonical},
      {"braced simple form", "{0f8e2a3c4b5d4e6f8a9b0c1d2e3f4a5b}"},
      {"urn of the simple form", "urn:uuid:0f8e2a3c4b5d4e6f8a9b0c1d2e3f4a5b"},
      {"space around", " " + canonical},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::parse_uuid(c.text), std::nullopt);
  }
  std::string fresh = model::new_uuid();
  EXPECT_EQ(model::parse_uuid(fresh), fresh);
}

TEST(SecureRandom, FillsAndWritesHex) {
  std::vector<std::uint8_t> a(64), b(64);
  model::secure_random(a);
  model::secure_random(b);
  EXPECT_NE(a, b);
  model::secure_random({});

  std::string token = model::random_hex(32);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(model::random_hex(0), "");
}

TEST(Now, IsTheSystemClockInWholeSeconds) {
  // The system clock itself: time() may read a coarser clock that lags behind it.
  auto seconds = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  auto before = seconds();
  std::uint64_t now = model::now();
  auto after = seconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace

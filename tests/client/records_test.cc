/*
 * Tests the JSON form of the client's records: LocalState, Pending, Credentials, ClientConfig, the
 * recovery note built from RecoveryInfo, and SyncStatus. Text is read with model::json::read and
 * written with model::json::write, then checked as exact pretty text, as substrings of it, or by
 * comparing the record after a round trip. The helpers pretty and read_error wrap those two calls
 * and record a failure through EXPECT rather than stopping, so each case stays a single
 * expression. Read errors are checked only by message prefix.
 */
#include "client/records.h"

#include <gtest/gtest.h>

#include <string>

#include "model/json/json.h"

using client::ClientConfig;
using client::Credentials;
using client::LocalState;
using client::Pending;
using client::RecoveryInfo;
using model::json::Layout;

namespace {

// Used as the hash of a zero-size content, always paired with size 0 and no chunks.
const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Writes in the pretty layout; a failed write is recorded and yields an empty string, so the
// caller's comparison fails too instead of the test aborting.
template <class T>
std::string pretty(const T& value) {
  auto text = model::json::write(value, Layout::pretty);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Returns the message of a read that must fail; if it succeeds, the failure is recorded with the
// input and the empty string returned only matches an empty expected prefix.
template <class T>
std::string read_error(std::string_view text) {
  auto parsed = model::json::read<T>(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? std::string() : parsed.error().message;
}

// Pending omitted and pending given as null must read the same, and writing puts pending last as
// null, after store_id and files.
TEST(LocalState, MissingAndNullPendingReadAsNoneAndAreWrittenAsNull) {
  auto without = model::json::read<LocalState>(R"({"store_id":"s1","files":{}})");
  auto with_null = model::json::read<LocalState>(R"({"files":{},"pending":null,"store_id":"s1"})");
  ASSERT_TRUE(without.has_value()) << without.error().message;
  ASSERT_TRUE(with_null.has_value()) << with_null.error().message;
  EXPECT_FALSE(without->pending.has_value());
  // Whole-record equality shows the different key order of the two inputs changes nothing else.
  EXPECT_EQ(*without, *with_null);
  // The state right after pairing.
  EXPECT_EQ(pretty(*without), "{\n  \"store_id\": \"s1\",\n  \"files\": {},\n  \"pending\": null\n}");
}

TEST(LocalState, PendingDeletionRoundTrips) {
  LocalState state;
  state.store_id = "s1";
  state.files["b"] = {.revision = 2, .content = std::nullopt, .device = "d", .time = 7};
  // Target content, staged and an entry's content are all null here, so three nullable fields are
  // written as null and read back.
  state.pending = Pending{.path = "a.txt",
                          .expected = model::Content{.hash = empty_hash, .size = 0, .chunks = {}},
                          .target = {.revision = 3, .content = std::nullopt, .device = "d", .time = 9},
                          .staged = std::nullopt};
  std::string text = pretty(state);
  // Substring checks pin field order and the two-space indent per nesting level without spelling
  // out the whole document.
  EXPECT_NE(text.find("\"pending\": {\n    \"path\": \"a.txt\",\n    \"expected\": {"), std::string::npos) << text;
  EXPECT_NE(text.find("\"content\": null,\n      \"device\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"staged\": null\n  }"), std::string::npos) << text;
  auto back = model::json::read<LocalState>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, state);
}

TEST(LocalState, StagedPathRoundTrips) {
  // The compact layout is used here, so reading is exercised on both layouts across these tests.
  Pending pending{.path = "a", .expected = std::nullopt, .target = {}, .staged = "/f/.verrow/downloads/x"};
  auto back = model::json::read<Pending>(model::json::write(pending, Layout::compact).value());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, pending);
}

TEST(ClientRecords, ReadingDescriptions) {
  struct Case {
    const char* label;
    std::string message;
    std::string expected_prefix;
  };
  // Array input reports the expected element count: 3 for LocalState, Credentials and
  // ClientConfig, 4 for Pending. The config position, column 16, falls just after the
  // `{"invitation":{}` prefix, which is 16 characters long.
  const Case cases[] = {
      {"state array too short", read_error<LocalState>("[]"),
       "invalid length 0, expected struct LocalState with 3 elements"},
      {"state not a record", read_error<LocalState>("null"), "invalid type: null, expected struct LocalState"},
      {"pending array too short", read_error<Pending>(R"(["a",null])"),
       "invalid length 2, expected struct Pending with 4 elements"},
      {"state without store id", read_error<LocalState>(R"({"files":{}})"), "missing field `store_id`"},
      {"credentials without device", read_error<Credentials>(R"({"username":"u","password":"p"})"),
       "missing field `device`"},
      {"credentials array", read_error<Credentials>(R"(["u"])"),
       "invalid length 1, expected struct Credentials with 3 elements"},
      {"credentials number", read_error<Credentials>("5"), "invalid type: integer `5`, expected struct Credentials"},
      {"config without a whole invitation", read_error<ClientConfig>(R"({"invitation":{},"folder":1})"),
       "missing field `protocol` at line 1 column 16"},
      {"config array", read_error<ClientConfig>("[]"), "invalid length 0, expected struct ClientConfig with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(c.message.starts_with(c.expected_prefix)) << c.message;
  }
}

// An unknown key with any value type is skipped rather than refused.
TEST(Credentials, ExtraKeyIsIgnored) {
  auto read = model::json::read<Credentials>(R"({"username":"ann","password":"pw","device":"Mac","extra":[1]})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, (Credentials{.username = "ann", .password = "pw", .device = "Mac"}));
}

// Unlike LocalState, whose written order follows its fields, the note sorts keys by byte order:
// content, path, time at the top and chunks, hash, size inside content.
TEST(RecoveryInfo, NoteKeysAreInByteOrderAtEveryLevel) {
  RecoveryInfo info{.path = "docs/a.txt", .content = {.hash = empty_hash, .size = 0, .chunks = {}}, .time = 42};
  auto note = client::recovery_note(info);
  ASSERT_TRUE(note.has_value()) << note.error().message();
  EXPECT_EQ(pretty(*note), "{\n  \"content\": {\n    \"chunks\": [],\n    \"hash\": \"" + empty_hash +
                               "\",\n    \"size\": 0\n  },\n  \"path\": \"docs/a.txt\",\n  \"time\": 42\n}");
}

TEST(SyncStatus, StatesAndMessages) {
  EXPECT_EQ(client::syncing_status(5), (client::SyncStatus{"syncing", "Checking for changes\xE2\x80\xA6", 5}));
  EXPECT_EQ(client::synced_status(6), (client::SyncStatus{"synced", "Up to date", 6}));
  // The causes of a failure stay out of the one line.
  model::Error failure("file changed while scanning; retrying later", model::Error("No such file or directory"));
  EXPECT_EQ(client::waiting_status(failure, 7),
            (client::SyncStatus{"waiting", "Waiting / needs attention: file changed while scanning; retrying later", 7}));
  // Written field order is state, message, updated_at.
  EXPECT_EQ(pretty(client::synced_status(6)),
            "{\n  \"state\": \"synced\",\n  \"message\": \"Up to date\",\n  \"updated_at\": 6\n}");
}

}  // namespace

/*
 * Tests reading and writing record files as JSON on disk. read_json turns a parse failure into an
 * "invalid <path>" error whose single cause is the reader's message with its position, while a
 * system error such as a missing file passes through bare. write_json writes the pretty layout
 * with no final line feed and mode 0600, and drops keys the record does not hold. A folder path
 * that is not UTF-8 makes the write fail and leaves the file on disk as it was.
 */
#include "model/json_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "model/records.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::file_mode;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A Content with a 64-character hash, size 3 and one chunk.
const model::Content sample{std::string(64, 'a'), 3, {std::string(64, 'a')}};

// A record with a path, as the client's config file has.
struct Located {
  model::Invitation invitation;
  fs::path folder;
};
// Describes Located to the JSON layer as a record with the keys "invitation" and "folder", in that
// order.
constexpr auto describe_json(const Located*) {
  using namespace model::json;
  return record("Located", field("invitation", &Located::invitation), field("folder", &Located::folder));
}

Located sample_config(fs::path folder) {
  Located config;
  config.invitation.server = "https://127.0.0.1:8443";
  config.invitation.device = "mac";
  config.invitation.token = std::string(64, 'f');
  config.invitation.store_id = "store";
  config.folder = std::move(folder);
  return config;
}

TEST(ReadJson, MalformedContentIsInvalidFileCausedByTheReader) {
  struct Case {
    const char* name;
    const char* content;
    const char* cause;
  };
  const Case cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"two values", "{\"hash\":\"h\",\"size\":1,\"chunks\":[]} {}", "trailing characters at line 1 column 35"},
      {"missing field", "{\"hash\":\"h\",\"size\":1}", "missing field `chunks` at line 1 column 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "content.json";
    write_file(path, c.content);
    auto result = model::read_json<model::Content>(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "invalid " + path.string());
    // Exactly one cause, the reader's message, so the path is named once: in the outer message.
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{c.cause});
  }
}

TEST(ReadJson, AcceptsATrailingLineFeed) {
  TempDir dir;
  // Pretty output followed by one line feed still reads back as the same record.
  write_file(dir / "content.json", *model::json::write(sample, model::json::Layout::pretty) + "\n");
  auto result = model::read_json<model::Content>(dir / "content.json");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, sample);
}

TEST(ReadJson, UnreadableFileIsTheSystemErrorWithoutContext) {
  TempDir dir;
  fs::create_directory(dir / "directory");
  struct Case {
    const char* name;
    fs::path path;
    int expected_errno;
  };
  const Case cases[] = {
      {"missing", dir / "absent.json", ENOENT},
      {"a directory", dir / "directory", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = model::read_json<model::Content>(c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_error(), c.expected_errno);
    // No cause means the system error is not wrapped in an "invalid" context.
    EXPECT_EQ(result.error().cause(), nullptr);
  }
}

TEST(WriteJson, WritesPrettyWithoutFinalLineFeedAndMode0600) {
  TempDir dir;
  fs::path path = dir / "content.json";
  ASSERT_TRUE(model::write_json(path, sample));
  std::string text = read_file(path);
  EXPECT_EQ(text, *model::json::write(sample, model::json::Layout::pretty));
  EXPECT_TRUE(text.starts_with("{\n  \"hash\": "));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(model::read_json<model::Content>(path), sample);
}

TEST(WriteJson, UnknownKeysAreGoneAfterRewriting) {
  TempDir dir;
  fs::path path = dir / "content.json";
  write_file(path, "{\"extra\":[1,{\"x\":null}],\"hash\":\"h\",\"size\":0,\"chunks\":[]}");
  auto content = model::read_json<model::Content>(path);
  ASSERT_TRUE(content);
  ASSERT_TRUE(model::write_json(path, *content));
  // Only the fields Content holds are written back, so unknown keys do not survive a rewrite.
  EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
}

TEST(WriteJson, PathThatIsNotUtf8IsNeverWritten) {
  TempDir dir;
  fs::path path = dir / "client.json";
  ASSERT_TRUE(model::write_json(path, sample_config("/Users/me/Sync")));
  std::string before = read_file(path);

  auto result = model::write_json(path, sample_config("/Users/me/\xff\xfe"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "path contains invalid UTF-8 characters");
  // The earlier file keeps its bytes, and the directory holds nothing but it afterwards, so the
  // refused write leaves no temporary either.
  EXPECT_EQ(read_file(path), before);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "client.json");
}

}  // namespace

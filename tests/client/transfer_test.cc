// Chunk transfers of a file of several chunks, against a scripted server: several requests
// of one file are on their way at once, yet a failed chunk ends the transfer as if the
// chunks had gone one after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.h"
#include "client/layout.h"
#include "client/link_rate.h"
#include "client/looks.h"
#include "client/session.h"
#include "client_fixture.h"
#include "model/core/hash.h"
#include "model/records.h"
#include "support/process.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Three chunks: two full ones and a short last one. Text, so that the scripted server can
// log and answer the bytes as they are.
const std::vector<std::string> chunk_bytes = {std::string(model::chunk_size, 'a'),
                                              std::string(model::chunk_size, 'b'), "c"};

std::string chunk_id(std::size_t i) { return model::hash(chunk_bytes[i]); }
std::string chunk_path(std::size_t i) { return "/v1/chunks/" + chunk_id(i); }

model::Entry entry_of(const model::Content& content) {
  return {.revision = 1, .content = content, .device = "other-mac", .time = 1700000000};
}

class Transfers : public testing_support::SessionFixture {
 protected:
  static bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  bool cached(std::size_t i) const {
    return std::filesystem::exists(client::layout::chunk_cache_file(session_->state_dir, chunk_id(i)));
  }
};

TEST_F(Transfers, AFailedChunkEndsTheUploadWithoutACommit) {
  std::string text = chunk_bytes[0] + chunk_bytes[1] + chunk_bytes[2];
  write_file(folder_ / "big.txt", text);
  auto content = client::describe(folder_ / "big.txt");
  ASSERT_TRUE(content.has_value()) << content.error().chain();
  ASSERT_EQ(content->chunks.size(), 3u);

  struct Case {
    const char* label;
    std::string refused;  // the request of the middle chunk that fails
    int status;
  };
  for (const Case& c : {Case{"HEAD refused", "HEAD " + chunk_path(1), 500},
                        Case{"PUT refused", "PUT " + chunk_path(1), 507}}) {
    SCOPED_TRACE(c.label);
    // A fresh session: one that saw a chunk confirmed does not ask about it again.
    session_.reset();
    session_.emplace(client::Session::open(config_).value());
    server().reset();
    server().answer("GET /v1/manifest", 200, testing_support::manifest_json("store-a"));
    for (std::size_t i = 0; i < 3; ++i) server().answer("PUT " + chunk_path(i), 201, "");
    server().answer(c.refused, c.status, "disk full");
    server().answer("POST /v1/commit", 200, "{}");
    server().take_requests();

    auto uploaded = session().cycle();
    ASSERT_FALSE(uploaded.has_value());
    std::string refused_request = c.refused.substr(0, c.refused.find(' ')) + " " + chunk_path(1);
    EXPECT_EQ(uploaded.error().message(),
              "server answered HTTP " + std::to_string(c.status) + " to " + refused_request + ": big.txt");
    auto seen = requests();
    EXPECT_TRUE(holds(seen, "PUT " + chunk_path(0))) << "the chunk before the failure still goes out";
    EXPECT_FALSE(holds(seen, "POST /v1/commit"));
    EXPECT_FALSE(session().state.files.contains("big.txt"));
  }
}

TEST_F(Transfers, AChunkConfirmedInThisSessionIsNotAskedAboutAgain) {
  write_file(folder_ / "first.txt", chunk_bytes[0]);
  write_file(folder_ / "big.txt", chunk_bytes[0] + chunk_bytes[1] + chunk_bytes[2]);
  for (std::size_t i = 0; i < 3; ++i) server().answer("PUT " + chunk_path(i), 201, "");
  server().answer("POST /v1/commit", 200, R"({"revision":1,"content":null,"device":"d","time":1})");

  auto first = client::describe(folder_ / "first.txt");
  ASSERT_TRUE(session().upload("first.txt", first->chunks));
  ASSERT_TRUE(holds(requests(), "PUT " + chunk_path(0)));

  // The chunks after the skipped one are read from their own place in the file: read
  // from where the last read ended, they would not match their ids.
  auto big = client::describe(folder_ / "big.txt");
  auto uploaded = session().upload("big.txt", big->chunks);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().chain();
  auto seen = requests();
  EXPECT_FALSE(holds(seen, "HEAD " + chunk_path(0)));
  EXPECT_TRUE(holds(seen, "PUT " + chunk_path(1)));
  EXPECT_TRUE(holds(seen, "PUT " + chunk_path(2)));
}

TEST_F(Transfers, DownloadStoresChunksInOrderUpToAFailure) {
  model::Content content{.hash = model::hash(chunk_bytes[0] + chunk_bytes[1] + chunk_bytes[2]),
                         .size = 2 * model::chunk_size + 1,
                         .chunks = {chunk_id(0), chunk_id(1), chunk_id(2)}};
  model::Entry target = entry_of(content);

  struct Case {
    const char* label;
    int status;
    std::string body;  // the answer for the middle chunk
    std::string message;
  };
  for (const Case& c : {Case{"wrong bytes", 200, std::string(model::chunk_size, 'x'),
                             "download failed integrity check"},
                        Case{"refused", 500, "no such chunk",
                             "server answered HTTP 500 to GET " + chunk_path(1)}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(client::layout::chunk_cache_dir(session().state_dir));
    server().reset();
    for (std::size_t i = 0; i < 3; ++i) server().answer("GET " + chunk_path(i), 200, chunk_bytes[i]);
    server().answer("GET " + chunk_path(1), c.status, c.body);
    server().take_requests();

    auto downloaded = session().download("big.txt", std::nullopt, target);
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().message(), c.message);
    // The chunk before the failure is kept for the next attempt; none after it is stored.
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1));
    EXPECT_FALSE(cached(2));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "big.txt"));
    EXPECT_FALSE(session().state.pending.has_value());
  }
}

TEST_F(Transfers, DownloadFetchesARepeatedChunkOnce) {
  std::string text = chunk_bytes[0] + chunk_bytes[0] + chunk_bytes[2];
  model::Content content{.hash = model::hash(text),
                         .size = text.size(),
                         .chunks = {chunk_id(0), chunk_id(0), chunk_id(2)}};
  server().answer("GET " + chunk_path(0), 200, chunk_bytes[0]);
  server().answer("GET " + chunk_path(2), 200, chunk_bytes[2]);
  server().take_requests();

  auto downloaded = session().download("twice.txt", std::nullopt, entry_of(content));
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().chain();
  EXPECT_EQ(read_file(folder_ / "twice.txt"), text);
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + chunk_path(0), "GET " + chunk_path(2)}));
}

// A link that has shown itself slow carries one body at a time; a file of several chunks
// still goes up and comes down whole.
TEST_F(Transfers, ALinkShownSlowStillCarriesEveryChunkEachWay) {
  client::LinkRate& rate = session().http.link_rate();
  // Chunks that took 84 s each, as at 400 kbit/s.
  const auto chunk_time = std::chrono::seconds(84);
  const auto start = client::LinkRate::Clock::now() - 5 * chunk_time;
  for (int i = 0; i < 4; ++i)
    rate.ended(start + (i + 1) * chunk_time, rate.began(start + i * chunk_time), model::chunk_size);
  ASSERT_EQ(rate.allowed(client::LinkRate::Clock::now(), model::chunk_size, client::whole_request_limit / 2), 1u);

  const std::string text = chunk_bytes[0] + chunk_bytes[1] + chunk_bytes[2];
  write_file(folder_ / "big.txt", text);
  auto content = client::describe(folder_ / "big.txt");
  ASSERT_TRUE(content.has_value()) << content.error().chain();
  for (std::size_t i = 0; i < 3; ++i) {
    server().answer("PUT " + chunk_path(i), 201, "");
    server().answer("GET " + chunk_path(i), 200, chunk_bytes[i]);
  }
  server().take_requests();
  auto uploaded = session().upload("big.txt", content->chunks);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().chain();
  auto seen = requests();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(holds(seen, "PUT " + chunk_path(i))) << i;

  auto downloaded = session().download("copy.txt", std::nullopt, entry_of(*content));
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().chain();
  EXPECT_EQ(read_file(folder_ / "copy.txt"), text);
  EXPECT_EQ(rate.in_flight(), 0u);
}

}  // namespace

// Many clients at once against one `verrow serve`: commits are serialised, none is lost,
// and the expected-revision check and the commit are one step.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "support/records.h"
#include "support/server.h"
#include "model/core/hash.h"

namespace {

using testing_support::content_of;
using testing_support::json;
using testing_support::parse;
using testing_support::Protocol;

// Sixteen clients make five commits each: 80 accepted commits, so revisions 1 to 80.
constexpr int clients = 16;
constexpr int commits_each = 5;

class Concurrency : public testing::TestWithParam<Protocol> {
 protected:
  // Each test gets its own running server; every request uses the owner's token.
  testing_support::LiveServer server;
};

TEST_P(Concurrency, DifferentPathsLoseNoUpdate) {
  std::vector<std::vector<model::Entry>> entries(clients);
  // Every thread builds its client first and waits here, so all commits begin at the same moment.
  std::barrier start(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = server.client(GetParam());
      start.arrive_and_wait();
      // Empty for the client's first commit, since its path does not exist yet; afterwards it
      // holds the revision the server gave the last commit.
      std::optional<std::uint64_t> expected;
      for (int k = 0; k < commits_each; ++k) {
        std::string bytes = "client " + std::to_string(c) + " version " + std::to_string(k);
        // The chunk is stored under the hash of its bytes before the commit that refers to it.
        auto put = client->call({.method = "PUT", .path = "/v1/chunks/" + model::hash(bytes),
                                 .body = bytes, .token = server.owner_token()});
        EXPECT_EQ(put.status, 204);
        auto reply = client->post_json(
            "/v1/commit", server.owner_token(),
            json(model::Commit{.path = "c" + std::to_string(c), .expected = expected, .content = content_of(bytes)}));
        EXPECT_EQ(reply.status, 200) << reply.body;
        entries[c].push_back(parse<model::Entry>(reply.body));
        // Committing with the revision just returned means each later commit of this path is
        // expected to succeed, since no other client writes it.
        expected = entries[c].back().revision;
      }
    });
  }
  for (auto& t : threads) t.join();

  // Every accepted commit took the next revision: together they are exactly 1..n.
  std::vector<std::uint64_t> revisions;
  for (const auto& list : entries)
    for (const auto& entry : list) revisions.push_back(entry.revision);
  std::sort(revisions.begin(), revisions.end());
  // Sorted, the 80 revisions must be 1, 2, …, 80: no gap means no lost commit, and no repeat means
  // no two commits took one revision.
  ASSERT_EQ(revisions.size(), static_cast<std::size_t>(clients * commits_each));
  for (std::size_t i = 0; i < revisions.size(); ++i) EXPECT_EQ(revisions[i], i + 1);

  auto client = server.client(GetParam());
  auto manifest = parse<model::Manifest>(client->get("/v1/manifest", server.owner_token()).body);
  EXPECT_EQ(manifest.revision, revisions.size());
  // Each path holds exactly the entry its client's last commit returned.
  for (int c = 0; c < clients; ++c) EXPECT_EQ(manifest.files.at("c" + std::to_string(c)), entries[c].back());
  auto history = parse<std::vector<model::HistoryRecord>>(client->get("/v1/history", server.owner_token()).body);
  ASSERT_EQ(history.size(), revisions.size());
  // The history lists all 80 commits in revision order.
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].entry.revision, i + 1);
}

TEST_P(Concurrency, OnePathOneWinner) {
  auto setup = server.client(GetParam());
  // The first commit of "shared" takes revision 1, which every contender then names as expected.
  auto first = setup->post_json("/v1/commit", server.owner_token(),
                                json(model::Commit{.path = "shared", .expected = std::nullopt, .content = std::nullopt}));
  ASSERT_EQ(first.status, 200);

  std::vector<long> statuses(clients);
  std::barrier start(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = server.client(GetParam());
      // The body is built before the barrier so only the requests themselves race.
      std::string body = json(model::Commit{.path = "shared", .expected = 1, .content = std::nullopt});
      start.arrive_and_wait();
      statuses[c] = client->post_json("/v1/commit", server.owner_token(), body).status;
    });
  }
  for (auto& t : threads) t.join();
  // Of sixteen commits naming revision 1, one wins. The fifteen others get 409, and the manifest
  // stands at revision 2, not higher.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), clients - 1);
  EXPECT_EQ(parse<model::Manifest>(setup->get("/v1/manifest", server.owner_token()).body).revision, 2u);
}

// Each test runs once over HTTP/1 and once over HTTP/2, named by protocol_name.
INSTANTIATE_TEST_SUITE_P(Protocols, Concurrency, testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return testing_support::protocol_name(info.param); });

}  // namespace

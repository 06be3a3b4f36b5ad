// History, restore and account self-service on a folder paired with a scripted server.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "client_fixture.h"
#include "model/account_requests.h"

namespace {

using testing_support::compact;

// The hash and the single chunk are the fill character repeated 64 times; the size is 3 whatever
// the fill.
model::Content content_of(char fill) {
  return {.hash = std::string(64, fill), .size = 3, .chunks = {std::string(64, fill)}};
}

// Every entry comes from "mac-2" at the same time. Content std::nullopt marks a deletion, as the
// fourth history record shows.
model::Entry entry(std::uint64_t revision, std::optional<model::Content> content) {
  return {.revision = revision, .content = std::move(content), .device = "mac-2", .time = 1700000000};
}

const model::AccountInfo bea{
    .id = "acc-2", .username = "bea", .display_name = "Bea", .admin = false, .password_set = true};

using OnPairedFolder = testing_support::SessionFixture;

// The history as the server sends it: a.txt twice, then its deletion, then b.txt.
const std::vector<model::HistoryRecord> server_history = {
    {"a.txt", entry(1, content_of('1'))},
    {"a.txt", entry(2, content_of('2'))},
    {"b.txt", entry(3, content_of('3'))},
    {"a.txt", entry(4, std::nullopt)},
};

// history() returns the server's list unchanged, order included. A status other than 200 becomes a
// message naming the status, method and path, not the server's text.
TEST_F(OnPairedFolder, HistoryIsReturnedAsSent) {
  server().answer("GET /v1/history", 200, "[]");
  auto empty = session().history();
  ASSERT_TRUE(empty.has_value()) << empty.error().chain();
  EXPECT_TRUE(empty->empty());

  server().answer("GET /v1/history", 200, compact(server_history));
  auto listed = session().history();
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  EXPECT_EQ(*listed, server_history);
  auto seen = server().take_requests();
  ASSERT_EQ(seen.size(), 2u);
  // seen holds both history requests; the second one carries the device token from the invitation
  // as a Bearer header.
  EXPECT_EQ(seen[1].authorization, "Bearer " + testing_support::device_token);

  server().answer("GET /v1/history", 500, "broken");
  auto failed = session().history();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "server answered HTTP 500 to GET /v1/history");
}

// The expected revision of the restoring commit is the path's entry in a fresh manifest,
// deletions included, or none.
TEST_F(OnPairedFolder, RestoreCommitsTheOldContentAgainstTheCurrentEntry) {
  struct Case {
    const char* label;
    std::uint64_t revision;
    std::map<std::string, model::Entry> current;
    std::string path;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"path still current", 3, {{"b.txt", entry(3, content_of('3'))}}, "b.txt", 3},
      {"path deleted since", 2, {{"a.txt", entry(4, std::nullopt)}}, "a.txt", 4},
      {"path missing from the manifest", 1, {}, "a.txt", std::nullopt},
  };
  // Revision r is looked up in this history as server_history[r - 1], so revision 2 is the second
  // a.txt record.
  server().answer("GET /v1/history", 200, compact(server_history));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The manifest varies per case, and the path's entry in it becomes the commit's expected
    // revision. For example, in "path deleted since" the entry for a.txt is the deletion at
    // revision 4, so expected is 4 while the content committed comes from revision 2.
    server().answer("GET /v1/manifest", 200,
                    compact(model::Manifest{.protocol = 1, .store_id = "store-a", .revision = 4, .files = c.current}));
    // The revision in the commit's reply, 5, is the one the printed message names.
    server().answer("POST /v1/commit", 200, compact(entry(5, server_history[c.revision - 1].entry.content)));

    // restore prints its confirmation to standard output, so the output is captured and compared.
    testing::internal::CaptureStdout();
    auto restored = session().restore(c.revision);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(restored.has_value()) << restored.error().chain();
    EXPECT_EQ(out, "Restored " + c.path + " as server revision 5. All Macs will receive it on their next scan.\n");

    auto seen = server().take_requests();
    // Each restore makes exactly three requests, in the order history, manifest, commit.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/v1/history");
    EXPECT_EQ(seen[1].path, "/v1/manifest");
    EXPECT_EQ(seen[2].path, "/v1/commit");
    EXPECT_EQ(seen[2].body, compact(model::Commit{.path = c.path,
                                                  .expected = c.expected,
                                                  .content = server_history[c.revision - 1].entry.content}));
  }
}

// Revision 0 and revision 5 are not in the history, and revision 4 is a deletion. All three are
// refused from the history alone, before any further request.
TEST_F(OnPairedFolder, RestoreRefusals) {
  server().answer("GET /v1/history", 200, compact(server_history));
  struct Case {
    std::uint64_t revision;
    std::string message;
  };
  const Case cases[] = {
      {0, "revision not found"},
      {5, "revision not found"},
      {4, "this revision is a deletion; choose an earlier revision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    auto restored = session().restore(c.revision);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().message(), c.message);
    // requests() also empties the log, so each case sees only its own history request.
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/history"});
  }

  // Another Mac committed between the manifest and the commit.
  server().answer("GET /v1/manifest", 200, testing_support::manifest_json("store-a"));
  server().answer("POST /v1/commit", 409, "File changed; rescan required");
  auto raced = session().restore(2);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().message(), "another Mac changed a.txt; rescanning next cycle");

  // The server of another store is not written to.
  server().answer("GET /v1/manifest", 200, testing_support::manifest_json("store-b"));
  // Discards the requests of the previous restore so the check below sees only this one.
  requests();
  auto replaced = session().restore(2);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "server was replaced; refusing automatic sync");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v1/history", "GET /v1/manifest"}));
}

TEST_F(OnPairedFolder, AccountInfo) {
  server().answer("GET /v1/account", 200, compact(bea));
  auto info = session().account_info();
  ASSERT_TRUE(info.has_value()) << info.error().chain();
  EXPECT_EQ(*info, bea);

  // A 401 has no message of its own for this call, so it is reported by status, method and path.
  server().answer("GET /v1/account", 401, "Device is not authorised");
  auto refused = session().account_info();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "server answered HTTP 401 to GET /v1/account");
}

// The statuses each operation knows become its own messages, never the server's text.
TEST_F(OnPairedFolder, AccountStatuses) {
  const model::NewAccount new_account{.username = "bea", .display_name = "Bea", .password = "twelve chars!"};
  const model::ChangePassword change{.username = "ann", .current_password = "old", .password = "a new password"};
  auto create = [&] { return session().account_create(new_account); };
  auto update = [&] { return session().account_password(change); };
  struct Case {
    const char* label;
    std::function<model::Result<model::AccountInfo>()> call;
    std::string request;
    std::string body;
    int status;
    std::string message;  // empty: success
  };
  const std::string not_created =
      "Account could not be created; check username availability and use a password of at least 12 characters";
  const std::string not_updated =
      "Account could not be updated; check username availability and use a password of at least 12 characters";
  // The expected request body is the compact JSON of the record passed in, so every field,
  // including current_password, is sent as given.
  const std::string created = compact(new_account);
  const std::string updated = compact(change);
  const Case cases[] = {
      {"create 200", create, "POST /v1/admin/accounts", created, 200, ""},
      {"create 403", create, "POST /v1/admin/accounts", created, 403, "Administrator access required"},
      {"create 400", create, "POST /v1/admin/accounts", created, 400, not_created},
      {"create 401", create, "POST /v1/admin/accounts", created, 401, "server answered HTTP 401 to POST /v1/admin/accounts"},
      {"password 200", update, "POST /v1/account/password", updated, 200, ""},
      {"password 401", update, "POST /v1/account/password", updated, 401, "Current password is incorrect"},
      {"password 400", update, "POST /v1/account/password", updated, 400, not_updated},
      {"password 403", update, "POST /v1/account/password", updated, 403,
       "server answered HTTP 403 to POST /v1/account/password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Successful answers carry bea, which the call must return. Failures carry a text that none of
    // the expected messages contain, which shows the server's text is never passed on.
    server().answer(c.request, c.status, c.status == 200 ? compact(bea) : "Request could not be applied");
    auto answered = c.call();
    auto seen = server().take_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, c.request);
    EXPECT_EQ(seen[0].authorization, "Bearer " + testing_support::device_token);
    EXPECT_EQ(seen[0].body, c.body);
    // An empty expected message means the call must succeed.
    if (c.message.empty()) {
      ASSERT_TRUE(answered.has_value()) << answered.error().chain();
      EXPECT_EQ(*answered, bea);
    } else {
      ASSERT_FALSE(answered.has_value());
      EXPECT_EQ(answered.error().message(), c.message);
    }
  }
}

}  // namespace

// One conflict copy per local content, not one per pass: when the server no longer lists
// the path, and when the pass fails after the copy was made.

#include <gtest/gtest.h>

#include <set>

#include "client/layout.h"
#include "client/session.h"
#include "client_fixture.h"
#include "paired_folder.h"
#include "support/scripted_server.h"

namespace {

using testing_support::compact;
using testing_support::PairedFolder;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::write_file;

const std::string uuid = "0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b";

TEST(ConflictCopyName, RecognisesTheNamesItMakes) {
  struct Case {
    const char* label;
    std::string candidate;
    std::string path;
    bool copy;
  } cases[] = {
      {"this device", "dir/a (conflict this-mac " + uuid + ").txt", "dir/a.txt", true},
      {"another device", "dir/a (conflict Studio 2 " + uuid + ").txt", "dir/a.txt", true},
      {"no extension", ".profile (conflict m " + uuid + ")", ".profile", true},
      {"stem cut to 70", std::string(70, 'x') + " (conflict m " + uuid + ").md", std::string(100, 'x') + ".md", true},
      {"other directory", "a (conflict m " + uuid + ").txt", "dir/a.txt", false},
      {"other stem", "dir/b (conflict m " + uuid + ").txt", "dir/a.txt", false},
      {"other extension", "dir/a (conflict m " + uuid + ").md", "dir/a.txt", false},
      {"no device", "dir/a (conflict  " + uuid + ").txt", "dir/a.txt", false},
      {"not a UUID", "dir/a (conflict m 0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8g).txt", "dir/a.txt", false},
      {"upper-case UUID", "dir/a (conflict m 0B5C6F4E-2F7A-4D8E-9C1B-3A2D1E0F9A8B).txt", "dir/a.txt", false},
      {"the file itself", "dir/a.txt", "dir/a.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(client::layout::is_conflict_copy(c.candidate, c.path), c.copy);
  }
}

// A later pass of the same conflict: a.txt has a base entry, the server lists no a.txt,
// and the local file is "mine". What the server already holds decides whether another copy is made.
class ServerEntryGone : public testing_support::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    paired_.config.invitation.server = server().origin();
    paired_.config.invitation.certificate = server().certificate();
    paired_.write_config();
    write_file(paired_.folder / "a.txt", mine_);
    paired_.write_state({.store_id = "store-1",
                         .files = {{"a.txt", server_entry(3, small_content("agreed"))}},
                         .pending = std::nullopt});
  }

  // Runs one pass against a manifest holding `held` (path to bytes) and returns the files
  // of the sync folder afterwards.
  std::set<std::string> pass(const std::map<std::string, std::string>& held, const std::string& expected_error) {
    model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 7, .files = {}};
    for (const auto& [path, bytes] : held) {
      manifest.files[path] = server_entry(7, small_content(bytes));
      write_file(paired_.folder / path, bytes);  // as the pass that committed it left it
    }
    server().answer("GET /v1/manifest", 200, compact(manifest));
    server().answer("HEAD /v1/chunks/" + small_content(mine_).hash, 200, "");
    server().answer("POST /v1/commit", 200, compact(server_entry(8, small_content(mine_))));
    server().take_requests();

    auto session = paired_.open();
    EXPECT_TRUE(session) << session.error().chain();
    if (!session) return {};
    auto done = session->cycle();
    EXPECT_EQ(done ? std::string("success") : done.error().message(), expected_error);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(paired_.folder))
      if (entry.path().filename() != ".verrow") files.insert(entry.path().filename().string());
    return files;
  }

  std::size_t commits_seen() {
    std::size_t commits = 0;
    for (const auto& request : server().take_requests()) commits += request.method == "POST";
    return commits;
  }

  PairedFolder paired_;
  const std::string mine_ = "mine";
};

TEST_F(ServerEntryGone, MakesNoSecondCopyOfTheSameContent) {
  const std::string copy = "a (conflict this-mac " + uuid + ").txt";
  auto files = pass({{copy, mine_}}, "conflict requires a server entry: a.txt");
  EXPECT_EQ(files, (std::set<std::string>{"a.txt", copy}));
  EXPECT_EQ(commits_seen(), 0u);
}

TEST_F(ServerEntryGone, MakesACopyOfContentNotYetKept) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> held;
  } cases[] = {
      {"nothing held", {}},
      {"a copy of an earlier version", {{"a (conflict this-mac " + uuid + ").txt", "earlier"}}},
      {"this content under another file's copy", {{"b (conflict this-mac " + uuid + ").txt", "mine"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    auto files = pass(c.held, "conflict requires a server entry: a.txt");
    EXPECT_EQ(files.size(), c.held.size() + 2) << "a.txt, what was held, and one new copy";
    EXPECT_EQ(commits_seen(), 1u);
    for (const auto& name : files) std::filesystem::remove(paired_.folder / name);
  }
}

// A conflict on every pass (a.txt changed here and on the server since the base, so the
// local version is kept as a conflict copy before the server's is downloaded), and the
// download of the server's version keeps failing (its chunk is missing). However the
// copy's own commit went, the passes make one copy.
TEST(ConflictCopy, OneCopyHoweverManyPassesFail) {
  struct Case {
    const char* label;
    std::string path;
    int first_commit;  // the status of the first commit; later ones succeed
  } cases[] = {
      {"committed at once", "a.txt", 200},
      {"commit refused once", "a.txt", 500},
      // Its copy's name sorts after it, so a failing pass ends before the copy is reached.
      {"commit refused once, no extension", "notes", 500},
  };
  testing_support::ScriptedServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server.reset();
    PairedFolder paired;
    paired.config.invitation.server = server.origin();
    paired.config.invitation.certificate = server.certificate();
    paired.write_config();
    write_file(paired.folder / c.path, "mine");
    paired.write_state({.store_id = "store-1",
                        .files = {{c.path, server_entry(3, small_content("agreed"))}},
                        .pending = std::nullopt});
    model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 5, .files = {}};
    manifest.files[c.path] = server_entry(5, small_content("theirs"));
    server.answer("GET /v1/manifest", 200, compact(manifest));
    server.answer("PUT /v1/chunks/" + small_content("mine").hash, 204, "");
    server.answer("POST /v1/commit", c.first_commit, compact(server_entry(8, small_content("mine"))));

    std::size_t committed = 0;
    for (int pass = 0; pass < 4; ++pass) {
      auto session = paired.open();
      ASSERT_TRUE(session) << session.error().chain();
      EXPECT_FALSE(session->cycle());
      std::vector<std::string> copies;
      for (const auto& entry : std::filesystem::directory_iterator(paired.folder))
        if (client::layout::is_conflict_copy(entry.path().filename().string(), c.path))
          copies.push_back(entry.path().filename().string());
      ASSERT_EQ(copies.size(), 1u) << "pass " << pass;
      EXPECT_EQ(testing_support::read_file(paired.folder / copies[0]), "mine");
      bool commit_taken = false;
      for (const auto& request : server.take_requests())
        commit_taken |= request.method == "POST" && (pass > 0 || c.first_commit == 200);
      server.answer("POST /v1/commit", 200, compact(server_entry(8, small_content("mine"))));
      if (!commit_taken) continue;
      // The server holds the copy from now on.
      ++committed;
      manifest.files[copies[0]] = server_entry(8, small_content("mine"));
      server.answer("GET /v1/manifest", 200, compact(manifest));
    }
    EXPECT_EQ(committed, c.path == "notes" ? 0u : 1u) << "a copy that sorts after the file waits for it";
  }
}

}  // namespace

// A pass that meets a conflict, with each durable step failing in turn (the conflict copy,
// its commit, the download that follows and its recovery folder), and a stopped pass's
// temporary file left beside it. After every failure a conflict copy is whole or absent,
// nothing but the whole local version was sent, and every recovery folder is whole; the
// next pass ends with one conflict copy, the server's version in place and no temporary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/layout.h"
#include "client/session.h"
#include "client_fixture.h"
#include "model/core/hash.h"
#include "model/core/uuid.h"
#include "paired_folder.h"
#include "support/fault_sweep.h"

namespace {

namespace fs = std::filesystem;
using testing_support::compact;
using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::write_file;

const std::string agreed = "the version both Macs had";
const std::string mine = "the version edited here";
const std::string theirs = "the version edited on the other Mac";

class ConflictFaults : public testing_support::ClientFixture {
 protected:
  // The conflict copies of a.txt in the sync folder.
  static std::vector<fs::path> copies(const PairedFolder& paired) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(paired.folder))
      if (client::layout::is_conflict_copy(entry.path().filename().string(), "a.txt")) found.push_back(entry.path());
    return found;
  }

  static bool recovery_folders_whole(const PairedFolder& paired) {
    for (const fs::path& folder : paired.recovery_folders())
      if (!fs::exists(client::layout::recovery_copy(folder)) || !fs::exists(client::layout::recovery_note(folder)))
        return false;
    return true;
  }

  static bool kept_in_recovery(const PairedFolder& paired, const std::string& bytes) {
    for (const fs::path& folder : paired.recovery_folders())
      if (read_file(client::layout::recovery_copy(folder)) == bytes) return true;
    return false;
  }

  // Serves `manifest` and takes every chunk and commit; the downloaded chunk is there.
  static void serve(const model::Manifest& manifest) {
    server().reset();
    server().answer("GET /v1/manifest", 200, compact(manifest));
    server().answer("PUT /v1/chunks/" + model::hash(mine), 204, "");
    server().answer("POST /v1/commit", 200, compact(server_entry(8, small_content(mine))));
    server().answer("GET /v1/chunks/" + model::hash(theirs), 200, theirs);
  }

  // The commits received, and whether every chunk sent was the whole local version.
  struct Seen {
    std::vector<std::string> commits;
    bool only_whole_chunks = true;
  };
  static Seen seen() {
    Seen result;
    for (const auto& request : server().take_requests()) {
      if (request.method == "POST") result.commits.push_back(request.body);
      if (request.method == "PUT" && request.body != mine) result.only_whole_chunks = false;
    }
    return result;
  }
};

TEST_F(ConflictFaults, EveryInterruptionLeavesACopyWholeOrAbsent) {
  model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 5, .files = {}};
  manifest.files["a.txt"] = server_entry(5, small_content(theirs));
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    PairedFolder paired;
    paired.config.invitation.server = server().origin();
    paired.config.invitation.certificate = server().certificate();
    paired.write_config();
    write_file(paired.folder / "a.txt", mine);
    paired.write_state(
        {.store_id = "store-1", .files = {{"a.txt", server_entry(3, small_content(agreed))}}, .pending = std::nullopt});
    serve(manifest);
    server().take_requests();

    std::optional<model::fault::Step> failed;
    {
      auto session = paired.open();
      ASSERT_TRUE(session) << session.error().chain();
      auto run = testing_support::run_with_fault(n, [&] { return session->cycle(); });
      failed = run.failed;
      if (failed) EXPECT_FALSE(run.result) << "a failed " << testing_support::step_name(*failed) << " succeeded";
      else EXPECT_TRUE(run.result) << run.result.error().chain();
    }
    for (const fs::path& copy : copies(paired)) EXPECT_EQ(read_file(copy), mine) << copy;
    EXPECT_TRUE(recovery_folders_whole(paired));
    Seen first = seen();
    EXPECT_TRUE(first.only_whole_chunks);
    EXPECT_LE(first.commits.size(), 1u);
    if (!failed) {
      EXPECT_EQ(read_file(paired.folder / "a.txt"), theirs);
      EXPECT_EQ(copies(paired).size(), 1u);
      EXPECT_FALSE(testing_support::temporary_left(paired.folder));
      break;
    }
    SCOPED_TRACE(std::string("failed at a ") + testing_support::step_name(*failed));

    // What a pass stopped in the middle of a copy leaves, and what the server holds once
    // it took the commit.
    write_file(paired.folder / (".verrow-" + model::new_uuid()), mine.substr(0, 5));
    if (!first.commits.empty()) {
      ASSERT_EQ(copies(paired).size(), 1u);
      manifest.files[copies(paired).front().filename().string()] = server_entry(8, small_content(mine));
      serve(manifest);
      manifest.files.erase(copies(paired).front().filename().string());
    }
    {
      auto session = paired.open();
      ASSERT_TRUE(session) << session.error().chain();
      auto done = session->cycle();
      ASSERT_TRUE(done) << done.error().chain();
    }
    Seen later = seen();
    EXPECT_TRUE(later.only_whole_chunks);
    EXPECT_EQ(first.commits.size() + later.commits.size(), 1u) << "one copy committed in all";
    EXPECT_EQ(read_file(paired.folder / "a.txt"), theirs);
    ASSERT_EQ(copies(paired).size(), 1u);
    EXPECT_EQ(read_file(copies(paired).front()), mine);
    EXPECT_TRUE(kept_in_recovery(paired, mine));
    EXPECT_TRUE(recovery_folders_whole(paired));
    EXPECT_FALSE(testing_support::temporary_left(paired.folder));
  }
}

}  // namespace

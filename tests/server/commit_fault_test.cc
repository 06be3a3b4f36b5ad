// A commit with each durable step failing in turn: the history file, then manifest.json.
// After every failure the commit reports an error, the manifest in memory is unchanged,
// neither file is ever seen half-written, and the commit made again is accepted with the
// same revision and survives a reload of the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/server_files.h"
#include "model/fs/fault_injection.h"
#include "model/core/hash.h"
#include "model/json_file.h"
#include "server/apply.h"
#include "server/store.h"
#include "accounts/server_files.h"
#include "support/fault_sweep.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using model::fault::Step;
using testing_support::SweepRow;

struct Left {
  bool history;        // the new revision's history file is on disk
  bool manifest_file;  // manifest.json on disk names the new revision
};

model::Content content_of(const std::string& bytes) {
  return {.hash = model::hash(bytes), .size = bytes.size(), .chunks = {model::hash(bytes)}};
}


// An owner store at `root` holding a.txt at revision 1, with the chunk of `bytes` uploaded.
server::AccountStore make_store(const fs::path& root, const std::string& bytes) {
  fs::create_directories(accounts::history_dir(root));
  fs::create_directories(accounts::chunks_dir(root));
  testing_support::write_file(accounts::chunk_file(root, model::hash(bytes)), bytes);
  model::Entry first{.revision = 1, .content = content_of("first"), .device = "d", .time = 1700000000};
  model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 1, .files = {{"a.txt", first}}};
  EXPECT_TRUE(model::write_json(accounts::history_file(root, 1), model::HistoryRecord{.path = "a.txt", .entry = first}));
  EXPECT_TRUE(model::write_json(accounts::manifest_file(root), manifest));
  auto store = server::load_store(root, "owner");
  EXPECT_TRUE(store) << store.error().chain();
  return std::move(*store);
}

TEST(FaultSweep, ServerCommit) {
  const std::vector<SweepRow<Left>> rows = {
      {"writing the history file", Step::write, {false, false}},
      {"flushing the history file", Step::flush, {false, false}},
      {"renaming the history file into place", Step::rename, {false, false}},
      {"flushing the history directory", Step::flush, {true, false}},
      {"writing manifest.json", Step::write, {true, false}},
      {"flushing manifest.json", Step::flush, {true, false}},
      {"renaming manifest.json into place", Step::rename, {true, false}},
      {"flushing the account root: in place, perhaps not durable", Step::flush, {true, true}},
  };
  const std::string bytes = "b's content\n";
  const model::Commit commit{.path = "b.txt", .expected = std::nullopt, .content = content_of(bytes)};
  model::BlockReader reader;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    testing_support::TempDir dir;
    server::AccountStore store = make_store(dir.path(), bytes);
    const model::Manifest before = store.manifest;
    auto run = testing_support::run_with_fault(n, [&] { return server::apply(store, reader, commit, "mac-1"); });
    const auto* row = testing_support::expect_row(rows, n, run);
    if (!row) {
      EXPECT_EQ(store.manifest.revision, 2u);
      break;
    }
    SCOPED_TRACE(row->label);
    EXPECT_EQ(store.manifest, before) << "memory keeps the old manifest";
    EXPECT_EQ(fs::exists(accounts::history_file(dir.path(), 2)), row->left.history);
    auto on_disk = model::read_json<model::Manifest>(accounts::manifest_file(dir.path()));
    ASSERT_TRUE(on_disk) << "manifest.json reads whole";
    EXPECT_EQ(on_disk->revision, row->left.manifest_file ? 2u : 1u);
    EXPECT_FALSE(testing_support::temporary_left(dir.path()));

    // The client, told the commit failed, sends it again.
    auto again = server::apply(store, reader, commit, "mac-1");
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(again->revision, 2u);
    auto reloaded = server::load_store(dir.path(), "owner");
    ASSERT_TRUE(reloaded) << reloaded.error().chain();
    EXPECT_EQ(reloaded->manifest, store.manifest);
    EXPECT_EQ(reloaded->manifest.files.at("b.txt"), *again);
    auto history = model::read_json<model::HistoryRecord>(accounts::history_file(dir.path(), 2));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->entry, *again) << "the history file holds the accepted entry";
    EXPECT_FALSE(testing_support::temporary_left(dir.path()));
  }
}

}  // namespace

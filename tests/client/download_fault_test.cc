// A download that replaces a local file, with each durable step failing in turn: the
// pending record, the recovery folder, the rename into place and the final record. After
// every failure the error is reported, the file is the old or the new version whole and
// every recovery folder holds its file and its note; the next run (opening the folder,
// then the pass deciding again) installs the new version and the old one is in a
// recovery folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/layout.h"
#include "client/scan.h"
#include "client/session.h"
#include "model/fs/fault_injection.h"
#include "paired_folder.h"
#include "support/fault_sweep.h"

namespace {

namespace fs = std::filesystem;
using model::fault::Step;
using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::SweepRow;
using testing_support::write_file;

const std::string old_bytes = "the local version\n";
const std::string new_bytes = "the server's version\n";

struct Left {
  const std::string& file;  // what the sync folder shows at the path
  bool pending;             // whether state.json on disk records the replacement
};


// Some recovery folder holds `bytes` with a complete note.
bool kept_in_recovery(const PairedFolder& paired, const std::string& bytes) {
  for (const fs::path& folder : paired.recovery_folders())
    if (read_file(client::layout::recovery_copy(folder)) == bytes &&
        read_file(client::layout::recovery_note(folder)).find("\"path\": \"a.txt\"") != std::string::npos)
      return true;
  return false;
}

// Every recovery folder holds both its file and its note.
bool recovery_folders_whole(const PairedFolder& paired) {
  for (const fs::path& folder : paired.recovery_folders())
    if (!fs::exists(client::layout::recovery_copy(folder)) || !fs::exists(client::layout::recovery_note(folder)))
      return false;
  return true;
}

TEST(FaultSweep, DownloadReplacingALocalFile) {
  const std::vector<SweepRow<Left>> rows = {
      {"writing the pending record", Step::write, {old_bytes, false}},
      {"flushing the pending record", Step::flush, {old_bytes, false}},
      {"renaming the pending record into place", Step::rename, {old_bytes, false}},
      {"flushing the state directory after the pending record", Step::flush, {old_bytes, true}},
      {"copying the local file into the recovery folder being built", Step::write, {old_bytes, true}},
      {"flushing the recovery copy", Step::flush, {old_bytes, true}},
      {"writing the recovery note", Step::write, {old_bytes, true}},
      {"flushing the recovery note", Step::flush, {old_bytes, true}},
      {"renaming the recovery note into place", Step::rename, {old_bytes, true}},
      {"flushing the recovery folder being built", Step::flush, {old_bytes, true}},
      {"renaming the recovery folder into place", Step::rename, {old_bytes, true}},
      {"flushing the folder of recovery folders", Step::flush, {old_bytes, true}},
      {"renaming the staged file into place", Step::rename, {old_bytes, true}},
      {"flushing the sync folder", Step::flush, {new_bytes, true}},
      {"writing the final record", Step::write, {new_bytes, true}},
      {"flushing the final record", Step::flush, {new_bytes, true}},
      {"renaming the final record into place", Step::rename, {new_bytes, true}},
      {"flushing the state directory after the final record", Step::flush, {new_bytes, false}},
  };
  const model::Entry base = server_entry(1, small_content(old_bytes));
  const model::Entry target = server_entry(2, small_content(new_bytes));
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    PairedFolder paired;
    write_file(paired.folder / "a.txt", old_bytes);
    paired.write_state({.store_id = "store-1", .files = {{"a.txt", base}}, .pending = std::nullopt});
    paired.stage(new_bytes);  // assembled and verified already: the sweep covers the replacement
    {
      auto session = paired.open();
      ASSERT_TRUE(session) << session.error().chain();
      auto run = testing_support::run_with_fault(
          n, [&] { return session->download("a.txt", small_content(old_bytes), target); });
      const auto* row = testing_support::expect_row(rows, n, run);
      if (!row) {
        EXPECT_EQ(read_file(paired.folder / "a.txt"), new_bytes);
        EXPECT_TRUE(kept_in_recovery(paired, old_bytes));
        break;
      }
      SCOPED_TRACE(row->label);
      EXPECT_EQ(read_file(paired.folder / "a.txt"), row->left.file);
      EXPECT_EQ(paired.read_state().pending.has_value(), row->left.pending);
      EXPECT_FALSE(testing_support::temporary_left(paired.folder));
      EXPECT_TRUE(recovery_folders_whole(paired));
    }

    // The next run: opening the folder finishes a recorded replacement; without one the
    // pass decides again and, the file being unchanged, downloads once more.
    auto again = paired.open();
    ASSERT_TRUE(again) << again.error().chain();
    if (again->state.files.at("a.txt") != target) {
      model::BlockReader reader;
      auto local = client::describe_local(reader, paired.folder, "a.txt");
      ASSERT_TRUE(local && *local == small_content(old_bytes));
      auto done = again->download("a.txt", *local, target);
      ASSERT_TRUE(done) << done.error().chain();
    }
    EXPECT_EQ(read_file(paired.folder / "a.txt"), new_bytes);
    auto state = paired.read_state();
    EXPECT_EQ(state.files.at("a.txt"), target);
    EXPECT_FALSE(state.pending);
    EXPECT_TRUE(kept_in_recovery(paired, old_bytes)) << "the old version is not lost";
    EXPECT_TRUE(recovery_folders_whole(paired));
    EXPECT_FALSE(testing_support::temporary_left(paired.folder));
  }
}

}  // namespace

// A download that replaces a local file, with each durable step failing in turn: the
// assembled file and its staged name, the pending record, the recovery folder, the rename
// into place and the final record. After
// every failure the error is reported, the file is the old or the new version whole and
// every recovery folder holds its file and its note; the next run (opening the folder,
// then the pass deciding again) installs the new version and the old one is in a
// recovery folder.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/layout.h"
#include "client/local_folder.h"
#include "client/looks.h"
#include "client/session.h"
#include "model/core/hash.h"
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
  const std::string& file;             // what the sync folder shows at the path
  bool pending;                        // whether state.json on disk records the replacement
  std::optional<bool> staged = std::nullopt;  // whether the whole staged download is there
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

// The durable steps of putting a staged download in place of the local file, in order.
std::vector<SweepRow<Left>> replacement_rows() {
  return {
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
}

// The steps of assembling the download from the chunk cache and moving it to its staged
// name, then those of the replacement. The system copies a chunk in one or more calls:
// `copy_calls` of them, each a write step.
std::vector<SweepRow<Left>> assembly_rows(std::size_t copy_calls) {
  std::vector<SweepRow<Left>> rows(copy_calls,
                                   {"copying the cached chunk into the assembly file", Step::write, {old_bytes, false, false}});
  rows.push_back({"flushing the assembly file", Step::flush, {old_bytes, false, false}});
  rows.push_back({"renaming the assembly file to its staged name", Step::rename, {old_bytes, false, false}});
  rows.push_back({"flushing the downloads directory", Step::flush, {old_bytes, false, true}});
  for (const auto& row : replacement_rows()) rows.push_back(row);
  return rows;
}

const model::Entry base = server_entry(1, small_content(old_bytes));
const model::Entry target = server_entry(2, small_content(new_bytes));

// A paired folder whose a.txt holds the old bytes, as its base, and the new bytes staged
// or only in the chunk cache.
void set_up(const PairedFolder& paired, bool staged) {
  write_file(paired.folder / "a.txt", old_bytes);
  paired.write_state({.store_id = "store-1", .files = {{"a.txt", base}}, .pending = std::nullopt});
  if (staged)
    paired.stage(new_bytes);  // assembled and verified already
  else
    paired.cache(new_bytes);  // to be assembled from the chunk cache, without the network
}

// Runs the download with its n-th durable step failing for n = 1, 2, … and checks what
// each failure leaves and that the next run installs the new version.
void sweep(const std::vector<SweepRow<Left>>& rows, bool staged) {
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    PairedFolder paired;
    set_up(paired, staged);
    const fs::path staged_file = client::layout::staged_file(paired.state_dir, model::hash(new_bytes));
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
      if (row->left.staged) {
        EXPECT_EQ(fs::exists(staged_file), *row->left.staged);
        if (*row->left.staged) {
          EXPECT_EQ(read_file(staged_file), new_bytes);
        }
      }
      EXPECT_FALSE(testing_support::temporary_left(paired.folder));
      EXPECT_TRUE(recovery_folders_whole(paired));
    }

    // The next run: opening the folder finishes a recorded replacement; without one the
    // pass decides again and, the file being unchanged, downloads once more.
    auto again = paired.open();
    ASSERT_TRUE(again) << again.error().chain();
    if (again->state.files.at("a.txt") != target) {
      model::BlockReader reader;
      client::LocalFolder folder(paired.folder);
      auto local = client::describe_local(reader, folder, "a.txt");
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

TEST(FaultSweep, DownloadReplacingALocalFile) { sweep(replacement_rows(), true); }

TEST(FaultSweep, DownloadAssembledFromTheChunkCache) {
  // How many calls the system takes to copy the chunk: the first step that is no write.
  std::size_t copy_calls = 0;
  for (;; ++copy_calls) {
    PairedFolder paired;
    set_up(paired, false);
    auto session = paired.open();
    ASSERT_TRUE(session) << session.error().chain();
    auto run = testing_support::run_with_fault(
        copy_calls + 1, [&] { return session->download("a.txt", small_content(old_bytes), target); });
    ASSERT_TRUE(run.failed);
    if (*run.failed != Step::write) break;
  }
  ASSERT_GE(copy_calls, 1u);
  sweep(assembly_rows(copy_calls), false);
}

// The step of a replacement that a locked file or a read-only folder makes fail.
std::size_t into_place_step() {
  const auto rows = replacement_rows();
  std::size_t into_place = 0;
  while (std::string(rows[into_place].label) != "renaming the staged file into place") ++into_place;
  return into_place + 1;
}

// A download by `session` whose replacement fails at the rename into place, as with a
// locked file.
void fail_into_place(client::Session& session) {
  auto first = testing_support::run_with_fault(
      into_place_step(), [&] { return session.download("a.txt", small_content(old_bytes), target); });
  ASSERT_FALSE(first.result);
  // A download the pass itself records is named by the pass, which calls it.
  EXPECT_EQ(first.result.error().message(), std::strerror(EIO));
}

// Every recovery folder holds the old version of a.txt, whole, with its note.
void expect_all_keep_the_old_version(const PairedFolder& paired) {
  for (const fs::path& folder : paired.recovery_folders()) {
    EXPECT_EQ(read_file(client::layout::recovery_copy(folder)), old_bytes);
    EXPECT_NE(read_file(client::layout::recovery_note(folder)).find("\"path\": \"a.txt\""), std::string::npos);
  }
}

const std::string failure = std::strerror(EIO) + std::string(": a.txt");

// A replacement that cannot be put in place (a locked file, a read-only folder) fails
// again at every pass of a watching process: each failure names the file, and the local
// file is copied to a recovery folder once, not once per pass.
TEST(FaultSweep, AReplacementThatKeepsFailingNamesItsFileAndKeepsOneRecoveryCopy) {
  PairedFolder paired;
  set_up(paired, true);
  auto session = paired.open();
  ASSERT_TRUE(session) << session.error().chain();
  fail_into_place(*session);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    // The rename is now the first durable step: no copy is made again.
    auto failed = testing_support::run_with_fault(1, [&] { return session->cycle(); });
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.failed, Step::rename);
    EXPECT_EQ(failed.result.error().message(), failure);
  }
  EXPECT_EQ(paired.recovery_folders().size(), 1u);
  EXPECT_EQ(read_file(paired.folder / "a.txt"), old_bytes);

  // Its copy gone (the user cleared the recovery folders), the next retry keeps a new one.
  for (const fs::path& folder : paired.recovery_folders()) fs::remove_all(folder);
  auto done = session->recover();
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(read_file(paired.folder / "a.txt"), new_bytes);
  EXPECT_EQ(paired.recovery_folders().size(), 1u);
  expect_all_keep_the_old_version(paired);
}

// A process that stops with the replacement pending may have stopped at any step of its
// recovery copy; the next process keeps a copy of its own, and each failed attempt takes
// its space back.
TEST(FaultSweep, ANewProcessRetryingAReplacementMakesItsOwnRecoveryCopy) {
  PairedFolder paired;
  set_up(paired, true);
  {
    auto stopped = paired.open();
    ASSERT_TRUE(stopped) << stopped.error().chain();
    fail_into_place(*stopped);
  }
  ASSERT_EQ(paired.recovery_folders().size(), 1u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("open " + std::to_string(attempt));
    auto opened = testing_support::run_with_fault(1, [&] { return paired.open(); });
    ASSERT_FALSE(opened.result);
    EXPECT_EQ(opened.result.error().message(), failure);
  }
  EXPECT_EQ(paired.recovery_folders().size(), 1u);
  EXPECT_EQ(read_file(paired.folder / "a.txt"), old_bytes);

  auto session = paired.open();
  ASSERT_TRUE(session) << session.error().chain();
  EXPECT_EQ(read_file(paired.folder / "a.txt"), new_bytes);
  EXPECT_EQ(paired.recovery_folders().size(), 2u);
  expect_all_keep_the_old_version(paired);
  EXPECT_FALSE(paired.read_state().pending);
}

}  // namespace

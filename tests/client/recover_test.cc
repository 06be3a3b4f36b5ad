// Downloads and pending replacements without a server: the chunk cache and staged files
// stand in for the network (nothing listens at the configured address, so a request would
// fail the test), and each crash point is set up by writing state.json as a process that
// died there would have left it. What a new Session::open then finishes is checked.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "client/layout.h"
#include "client/session.h"
#include "model/json_file.h"
#include "paired_folder.h"

namespace {

using client::Pending;
using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::write_file;

const std::string old_bytes = "the local version\n";
const std::string new_bytes = "the server's version\n";

// state.json of a process that recorded the replacement of `path` and died.
void record_pending(const PairedFolder& paired, Pending pending,
                    std::map<std::string, model::Entry> files = {}) {
  paired.write_state({.store_id = "store-1", .files = std::move(files), .pending = std::move(pending)});
}

// The one recovery folder holds `bytes` and its note names `path`.
void expect_recovery_copy(const PairedFolder& paired, const std::string& path, const std::string& bytes) {
  auto folders = paired.recovery_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file(client::layout::recovery_copy(folders[0])), bytes);
  std::string note = read_file(client::layout::recovery_note(folders[0]));
  EXPECT_NE(note.find("\"path\": \"" + path + "\""), std::string::npos) << note;
  EXPECT_LT(note.find("\"content\""), note.find("\"path\""));
  EXPECT_LT(note.find("\"path\""), note.find("\"time\""));
  EXPECT_EQ(testing_support::file_mode(folders[0]), 0700u);
}

TEST(Download, NewFileFromTheCacheWithoutRecoveryFolder) {
  PairedFolder paired;
  paired.cache(new_bytes);
  auto session = paired.open();
  ASSERT_TRUE(session) << session.error().chain();
  auto target = server_entry(4, small_content(new_bytes));
  auto done = session->download("deep/er/new.txt", std::nullopt, target);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(read_file(paired.folder / "deep/er/new.txt"), new_bytes);
  EXPECT_TRUE(paired.recovery_folders().empty());
  auto state = paired.read_state();
  EXPECT_EQ(state.files.at("deep/er/new.txt"), target);
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(testing_support::file_mode(client::layout::downloads_dir(paired.state_dir)), 0700u);
}

TEST(Download, ReusesAVerifiedStagedFile) {
  PairedFolder paired;
  paired.stage(new_bytes);  // left by an attempt that died before recording; no cache
  write_file(paired.folder / "a.txt", old_bytes);
  auto session = paired.open();
  ASSERT_TRUE(session);
  auto done = session->download("a.txt", small_content(old_bytes), server_entry(2, small_content(new_bytes)));
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(read_file(paired.folder / "a.txt"), new_bytes);
  expect_recovery_copy(paired, "a.txt", old_bytes);
}

TEST(Download, MultiChunkAssemblyFromTheCache) {
  PairedFolder paired;
  std::string first(model::chunk_size, 'x');
  std::string second = "y";
  paired.cache(first);
  paired.cache(second);
  model::Content content{.hash = model::hash(first + second),
                         .size = first.size() + second.size(),
                         .chunks = {model::hash(first), model::hash(second)}};
  auto session = paired.open();
  ASSERT_TRUE(session);
  auto done = session->download("big.bin", std::nullopt, server_entry(1, content));
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(read_file(paired.folder / "big.bin"), first + second);
}

TEST(Download, RefusesBeforeRecordingWhenTheFileChanged) {
  PairedFolder paired;
  paired.stage(new_bytes);
  write_file(paired.folder / "a.txt", "edited after the scan");
  auto session = paired.open();
  ASSERT_TRUE(session);
  std::string before = paired.state_text();
  auto done = session->download("a.txt", small_content(old_bytes), server_entry(2, small_content(new_bytes)));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "file changed before download could be applied");
  EXPECT_EQ(paired.state_text(), before);
  EXPECT_EQ(read_file(paired.folder / "a.txt"), "edited after the scan");
}

TEST(Download, RefusesMalformedTargetContent) {
  PairedFolder paired;
  auto session = paired.open();
  ASSERT_TRUE(session);
  model::Content bad{.hash = "../../escape", .size = 1, .chunks = {"x"}};
  auto done = session->download("a.txt", std::nullopt, server_entry(1, bad));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "invalid content hash");
  EXPECT_FALSE(std::filesystem::exists(client::layout::downloads_dir(paired.state_dir)));
}

TEST(Download, DeletionKeepsARecoveryCopy) {
  PairedFolder paired;
  write_file(paired.folder / "gone.txt", old_bytes);
  auto session = paired.open();
  ASSERT_TRUE(session);
  auto target = server_entry(3, std::nullopt);
  auto done = session->download("gone.txt", small_content(old_bytes), target);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_FALSE(std::filesystem::exists(paired.folder / "gone.txt"));
  expect_recovery_copy(paired, "gone.txt", old_bytes);
  EXPECT_EQ(paired.read_state().files.at("gone.txt"), target);
}

// Crash points, each set up as the process that died there left the folder and state.json,
// and finished (or dropped) by the next open.
TEST(RecoverOnOpen, FinishesOrDropsEachCrashPoint) {
  const model::Entry replacement = server_entry(2, small_content(new_bytes));
  const model::Entry deletion = server_entry(5, std::nullopt);
  const model::Entry base = server_entry(1, small_content(old_bytes));
  enum class Staged { file, path_only, none };
  struct Case {
    const char* label;
    std::string path;
    std::optional<std::string> on_disk;        // the file as the process left it
    const char* copied;                        // the path an earlier finished recovery folder names
    Staged staged;                             // the staged download: made, only recorded, or none
    model::Entry target;
    std::map<std::string, model::Entry> files;  // state.json's entries beside the record
    std::optional<std::string> after;          // the file once open has finished
    model::Entry recorded;                     // its entry in state.json then
    std::size_t recovery_folders;              // each holding old_bytes
  } cases[] = {
      {"after the record, before the copy", "a.txt", old_bytes, nullptr, Staged::file, replacement, {}, new_bytes,
       replacement, 1},
      // Applied from the start: the copy the stopped process made stays, and a new one is
      // made, as that process may have stopped at any step of it.
      {"after the recovery copy, before the rename", "a.txt", old_bytes, "a.txt", Staged::file, replacement, {},
       new_bytes, replacement, 2},
      {"an earlier copy of the same bytes at another path", "a.txt", old_bytes, "b.txt", Staged::file, replacement,
       {}, new_bytes, replacement, 2},
      {"after the rename, before the record was cleared", "a.txt", new_bytes, nullptr, Staged::path_only,
       replacement, {}, new_bytes, replacement, 0},
      {"a change by the user is kept", "a.txt", "the user's newer edit", nullptr, Staged::file, replacement,
       {{"a.txt", base}}, "the user's newer edit", base, 0},
      {"a deletion whose file is already gone", "gone.txt", std::nullopt, nullptr, Staged::none, deletion, {},
       std::nullopt, deletion, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    PairedFolder paired;
    if (k.on_disk) write_file(paired.folder / k.path, *k.on_disk);
    if (k.copied) {
      auto earlier =
          client::layout::recovery_folder(paired.state_dir, 1700000000, "0b7e2c4e-1f3a-4d5b-9c6d-7e8f9a0b1c2d");
      write_file(client::layout::recovery_copy(earlier), old_bytes);
      auto note = client::recovery_note({.path = k.copied, .content = small_content(old_bytes), .time = 1700000000});
      ASSERT_TRUE(note && model::write_json(client::layout::recovery_note(earlier), *note));
      std::filesystem::permissions(earlier, std::filesystem::perms::owner_all);
    }
    auto staged_path = client::layout::staged_file(paired.state_dir, model::hash(new_bytes));
    std::optional<std::filesystem::path> staged;
    if (k.staged == Staged::file) staged = paired.stage(new_bytes);
    if (k.staged == Staged::path_only) staged = staged_path;
    record_pending(paired, {.path = k.path, .expected = small_content(old_bytes), .target = k.target,
                            .staged = staged},
                   k.files);

    auto session = paired.open();
    ASSERT_TRUE(session) << session.error().chain();
    if (k.after)
      EXPECT_EQ(read_file(paired.folder / k.path), *k.after);
    else
      EXPECT_FALSE(std::filesystem::exists(paired.folder / k.path));
    auto state = paired.read_state();
    EXPECT_EQ(state.files.at(k.path), k.recorded);
    EXPECT_FALSE(state.pending);
    auto folders = paired.recovery_folders();
    ASSERT_EQ(folders.size(), k.recovery_folders);
    for (const auto& folder : folders) EXPECT_EQ(read_file(client::layout::recovery_copy(folder)), old_bytes);
    if (k.recovery_folders == 1) expect_recovery_copy(paired, k.path, old_bytes);
    // A finished replacement leaves no staged download behind.
    if (k.recorded == k.target) {
      EXPECT_FALSE(std::filesystem::exists(staged_path));
    }
  }
}

TEST(RecoverOnOpen, RefusesRecordsThatCannotBeTrusted) {
  struct Case {
    const char* label;
    std::function<std::optional<std::filesystem::path>(const PairedFolder&)> staged;
    std::string message;
  } cases[] = {
      {"no staged path", [](const PairedFolder&) { return std::nullopt; }, "missing staged download"},
      {"staged path outside the downloads directory",
       [](const PairedFolder& p) {
         auto outside = p.root / "elsewhere";
         write_file(outside, new_bytes);
         return std::optional(outside);
       },
       "staged download missing or damaged"},
      {"staged path leaving the downloads directory by ..",
       [](const PairedFolder& p) {
         write_file(p.state_dir / "elsewhere", new_bytes);
         return std::optional(client::layout::downloads_dir(p.state_dir) / ".." / "elsewhere");
       },
       "staged download missing or damaged"},
      {"staged file damaged",
       [](const PairedFolder& p) {
         auto staged = p.stage(new_bytes);
         write_file(staged, "damaged");
         return std::optional(staged);
       },
       "staged download missing or damaged"},
      {"staged file vanished",
       [](const PairedFolder& p) {
         return std::optional(client::layout::staged_file(p.state_dir, model::hash(new_bytes)));
       },
       "No such file or directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    PairedFolder paired;
    write_file(paired.folder / "a.txt", old_bytes);
    record_pending(paired, {.path = "a.txt", .expected = small_content(old_bytes),
                            .target = server_entry(2, small_content(new_bytes)), .staged = k.staged(paired)});
    std::string before = paired.state_text();
    auto session = paired.open();
    ASSERT_FALSE(session);
    // However often it is tried, the error names the file.
    EXPECT_EQ(session.error().message(), k.message + ": a.txt");
    // Nothing moved, the record kept for the next attempt, the lock released.
    EXPECT_EQ(read_file(paired.folder / "a.txt"), old_bytes);
    EXPECT_EQ(paired.state_text(), before);
    EXPECT_EQ(paired.open().error().message(), k.message + ": a.txt");
  }
}

}  // namespace

// A file from the server where this Mac still has the directory its earlier files left:
// a directory holding nothing but directories and ".DS_Store" files gives way; one that
// holds anything else stops the download and is kept whole.

#include <gtest/gtest.h>

#include <functional>

#include "client/session.h"
#include "paired_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::write_file;

const std::string bytes = "a file named like the old directory\n";

// Each case fills "dir", then downloads a file to the path "dir" with no local content. Either the
// file takes the directory's place and the state records the target, or the download fails and the
// named entry is still there with no pending record.
TEST(EmptiedDirectory, GivesWayOnlyWhenItHoldsNothing) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& dir)> fill;
    // Checked with symlink_status, so a link whose target is missing still counts as present.
    const char* kept;  // inside dir, for a directory that must stay; nullptr: it gives way
  } cases[] = {
      {"empty", [](const fs::path&) {}, nullptr},
      {"nested empty directories", [](const fs::path& dir) { fs::create_directories(dir / "x" / "y"); }, nullptr},
      {"Finder settings at every depth",
       [](const fs::path& dir) {
         write_file(dir / ".DS_Store", "finder");
         write_file(dir / "x" / ".DS_Store", "finder");
       },
       nullptr},

      {"a file deep down", [](const fs::path& dir) { write_file(dir / "x" / "y" / "note.txt", "keep"); }, "x/y/note.txt"},
      {"a file beside Finder settings",
       [](const fs::path& dir) {
         write_file(dir / ".DS_Store", "finder");
         write_file(dir / "keep", "keep");
       },
       ".DS_Store"},
      {"a symbolic link to nothing",
       [](const fs::path& dir) { fs::create_directory_symlink("/nonexistent", dir / "link"); }, "link"},
      {"a symbolic link to an empty directory",
       [](const fs::path& dir) {
         // The link is relative to its own directory, so it points at dir/empty; the link alone
         // stops the download even though both are empty.
         fs::create_directories(dir / "empty");
         fs::create_directory_symlink("empty", dir / "link");
       },
       "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PairedFolder paired;
    fs::create_directories(paired.folder / "dir");
    c.fill(paired.folder / "dir");
    paired.cache(bytes);
    auto session = paired.open();
    ASSERT_TRUE(session) << session.error().chain();
    auto target = server_entry(5, small_content(bytes));
    // No local content is passed, since the path is a directory and not a file.
    auto done = session->download("dir", std::nullopt, target);
    if (!c.kept) {
      ASSERT_TRUE(done) << done.error().chain();
      EXPECT_EQ(read_file(paired.folder / "dir"), bytes);
      EXPECT_EQ(paired.read_state().files.at("dir"), target);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), "target is not regular file");
      // symlink_status rather than status, so a dangling link is seen as the entry itself and is
      // not followed.
      EXPECT_TRUE(fs::exists(fs::symlink_status(paired.folder / "dir" / c.kept)));
      EXPECT_FALSE(paired.read_state().pending) << "nothing recorded";
    }
  }
}

// "dir" is itself a link to a directory outside the sync folder; the download is refused, naming
// the link's full path.
TEST(EmptiedDirectory, ASymbolicLinkInItsPlaceIsStillRefused) {
  PairedFolder paired;
  testing_support::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), paired.folder / "dir");
  paired.cache(bytes);
  auto session = paired.open();
  ASSERT_TRUE(session);
  auto done = session->download("dir", std::nullopt, server_entry(5, small_content(bytes)));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "symlink refused: " + (paired.folder / "dir").string());
  // The directory the link points to is left in place, not emptied or replaced.
  EXPECT_TRUE(fs::is_directory(elsewhere.path()));
}

}  // namespace

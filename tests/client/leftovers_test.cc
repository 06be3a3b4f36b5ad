// Opening a folder removes what stopped sessions left half-written, and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/layout.h"
#include "model/core/hash.h"
#include "paired_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PairedFolder;
using testing_support::write_file;

// Every case is written before the session opens, so only opening can remove anything, and `kept`
// says whether the path must still be there afterwards.
TEST(Leftovers, OpeningAFolderRemovesHalfWrittenTemporariesOnly) {
  PairedFolder paired;
  const fs::path downloads = client::layout::downloads_dir(paired.state_dir);
  const fs::path chunks = client::layout::chunk_cache_dir(paired.state_dir);
  const fs::path recovered = client::layout::recovered_dir(paired.state_dir);
  // This is the exact shape of name that opening removes. Each variant below keeps it, whether it
  // changes the version digit, the letter case or the length, or puts the name under a user's
  // look-alike folder.
  const std::string temporary = ".verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b";
  struct Case {
    const char* label;
    fs::path path;
    // For these cases the path is a directory with "file" inside, so removing it means removing a
    // non-empty tree.
    bool folder;  // made as a folder holding one file
    bool kept;
  } cases[] = {
      {"a conflict copy cut short", paired.folder / temporary, false, false},
      {"one deeper down", paired.folder / "dir" / "sub" / temporary, false, false},
      {"a state file being replaced", paired.state_dir / temporary, false, false},
      {"an assembly file", downloads / temporary, false, false},
      {"a chunk cache file being written", chunks / temporary, false, false},
      {"a recovery folder being built", recovered / temporary, true, false},
      {"a folder of that name in the sync folder", paired.folder / "dir" / temporary, true, true},
      {"a file of the user's", paired.folder / "dir" / "notes.txt", false, true},
      {"a user's file that merely begins so", paired.folder / ".verrow-mine.txt", false, true},
      {"one deeper down", paired.folder / "docs" / ".verrow-keep", false, true},
      {"a user's folder that merely begins so, with a temporary-like name inside",
       paired.folder / ".verrow-mine" / temporary, false, true},
      {"a name of another UUID version", paired.folder / ".verrow-0b5c6f4e-2f7a-1d8e-9c1b-3a2d1e0f9a8b", false, true},
      {"a name in upper case", paired.folder / ".verrow-0B5C6F4E-2F7A-4D8E-9C1B-3A2D1E0F9A8B", false, true},
      {"a longer name", paired.state_dir / (temporary + ".json"), false, true},
      {"a recovery folder that merely begins so", recovered / ".verrow-old", true, true},
      {"a staged download", downloads / model::hash("staged"), false, true},
      {"a cached chunk", chunks / model::hash("chunk"), false, true},
      {"a recovery folder", recovered / "1700000000-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b", true, true},
  };
  // The parent directories come from write_file, since paths such as dir/sub and the recovery
  // folder are not made anywhere else.
  for (const Case& c : cases) write_file(c.folder ? c.path / "file" : c.path, "bytes");
  // The link's name begins with the temporary name but is longer. Its target resolves to
  // dir/notes.txt, a user's file that must stay.
  fs::create_symlink("notes.txt", paired.folder / "dir" / (temporary + "-link"));

  auto session = paired.open();
  // Opening must succeed even with leftovers present, and on failure the error chain is printed.
  ASSERT_TRUE(session) << session.error().chain();
  // Two cases share the label "one deeper down", so a failure message alone may not tell them
  // apart.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), c.kept) << c.label;
  // is_symlink judges the link itself, while exists would follow it to notes.txt.
  EXPECT_TRUE(fs::is_symlink(paired.folder / "dir" / (temporary + "-link"))) << "a symbolic link is not ours";
}

}  // namespace

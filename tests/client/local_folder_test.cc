// The folder as a pass's looks see it: which spelling of a name is on disk, and the
// directories a received path needs in its own spelling.

#include "client/local_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/looks.h"
#include "model/block_reader.h"
#include "support/case_insensitive_view.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(LocalFolder, ListingsReadAgainForANameTheyLack) {
  TempDir dir;
  write_file(dir / "docs/a.txt", "a");
  const client::LocalFolder folder(dir.path());
  EXPECT_EQ(folder.spelled_as("docs/a.txt"), true);
  EXPECT_EQ(folder.spelled_as("Docs/a.txt"), false);
  // Made after the listings were read: found all the same.
  write_file(dir / "docs/b.txt", "b");
  EXPECT_EQ(folder.spelled_as("docs/b.txt"), true);
}

// On a volume that ignores case, as a Mac's does: docs/a.txt opens Docs/a.txt, yet that
// file is not docs/a.txt's until the directory takes that spelling.
TEST(LocalFolder, DirectoriesTakeTheSpellingOfAReceivedPath) {
  TempDir dir;
  testing_support::CaseInsensitiveView volume(dir.path());
  if (!volume.unavailable().empty()) GTEST_SKIP() << volume.unavailable();
  const fs::path root = volume.path() / "folder";
  write_file(root / "Docs/Sub/a.txt", "a");
  client::LocalFolder folder(root);
  model::BlockReader reader;

  auto before = client::describe_local(reader, folder, "docs/sub/a.txt");
  ASSERT_TRUE(before) << before.error().chain();
  EXPECT_FALSE(before->has_value()) << "found only under another spelling";

  auto renamed = folder.respell_directory("docs/sub");
  ASSERT_TRUE(renamed) << renamed.error().chain();
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(names_in(root), std::vector<std::string>{"docs"});
  EXPECT_EQ(names_in(root / "docs"), std::vector<std::string>{"sub"});
  auto after = client::describe_local(reader, folder, "docs/sub/a.txt");
  ASSERT_TRUE(after) << after.error().chain();
  EXPECT_TRUE(after->has_value());
  // The old spelling is no file of its own any more.
  auto old = client::describe_local(reader, folder, "Docs/Sub/a.txt");
  ASSERT_TRUE(old) << old.error().chain();
  EXPECT_FALSE(old->has_value());

  // Spelled so already: nothing to do.
  EXPECT_EQ(folder.respell_directory("docs/sub"), false);
  // What the volume does not find is left to be made.
  EXPECT_EQ(folder.respell_directory("other"), false);
  EXPECT_FALSE(fs::exists(root / "other"));
}

}  // namespace

// What opening a folder removes: the engine's own temporaries cut short, of their one exact
// form, and never a user's file whose name merely begins like one (such files are never
// synced either).

#include "model/fs/files.h"
#include "world.h"

namespace e2e {
namespace {

using FolderLeftovers = TwoMacs;

TEST_F(FolderLeftovers, OnlyTheEnginesTemporariesGoAtSyncHistoryAndWatch) {
  a->write("docs/report.txt", "report\n");
  a->write(".verrow-mine.txt", "the user's own\n");
  a->write("docs/.verrow-keep", "kept\n");
  const fs::path user_files[] = {a->folder() / ".verrow-mine.txt", a->folder() / "docs" / ".verrow-keep"};
  // What a stopped process of the engine leaves: a conflict copy and a state file cut short.
  auto leave_temporaries = [&] {
    std::vector<fs::path> left = {a->folder() / "docs" / model::temporary_name(),
                                  a->state_dir() / model::temporary_name()};
    for (const fs::path& path : left) testing_support::write_file(path, "half written");
    return left;
  };

  auto left = leave_temporaries();
  a->sync_ok();
  for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << "sync: " << path;
  for (const fs::path& path : user_files) EXPECT_TRUE(fs::exists(path)) << "sync: " << path;

  left = leave_temporaries();
  testing_support::RunResult listed = testing_support::verrow({"history", "--config", a->config().string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << "history: " << path;
  for (const fs::path& path : user_files) EXPECT_TRUE(fs::exists(path)) << "history: " << path;

  left = leave_temporaries();
  {
    a->set_interval(2);
    testing_support::Child watch(VERROW_BIN, {"watch", "--config", a->config().string()});
    EXPECT_TRUE(eventually([&] { return !fs::exists(left[0]) && !fs::exists(left[1]); })) << "watch";
    for (const fs::path& path : user_files) EXPECT_TRUE(fs::exists(path)) << "watch: " << path;
  }

  // The other Mac gets the folder's files, and nothing of those names.
  b->sync_ok();
  EXPECT_EQ(b->files(), (std::map<std::string, std::string>{{"docs/report.txt", "report\n"}}));
  EXPECT_EQ(a->read(".verrow-mine.txt"), "the user's own\n");
  EXPECT_EQ(a->read("docs/.verrow-keep"), "kept\n");
}

}  // namespace
}  // namespace e2e

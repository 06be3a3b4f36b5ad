// Version history and restore through a real server, with two folders of one account.

#include "client_commands.h"
#include "model/records.h"

namespace e2e {
namespace {

using testing_support::RunResult;
using testing_support::verrow;

// Prints the account's history as JSON; the caller checks the status and output.
RunResult history(const Mac& mac) { return verrow({"history", "--config", mac.config().string()}); }

RunResult restore(const Mac& mac, std::uint64_t revision) {
  return verrow({"restore", "--config", mac.config().string(), "--revision", std::to_string(revision)});
}

// The line restore prints; restored("notes.txt", 3) gives "Restored notes.txt as server revision
// 3. All Macs will receive it on their next scan."
std::string restored(const std::string& path, std::uint64_t revision) {
  return "Restored " + path + " as server revision " + std::to_string(revision) +
         ". All Macs will receive it on their next scan.\n";
}

using HistoryAndRestore = TwoMacs;

TEST_F(HistoryAndRestore, HistoryOfANewAccountIsEmpty) {
  RunResult listed = history(*a);
  EXPECT_EQ(listed.status, 0) << listed.err;
  // A new account has no revisions, printed as an empty array with a newline.
  EXPECT_EQ(listed.out, "[]\n");
}

TEST_F(HistoryAndRestore, HistoryIsPrintedPrettyInRevisionOrder) {
  a->write("notes.txt", "one\n");
  a->sync_ok();
  b->sync_ok();
  b->write("notes.txt", "two\n");
  b->sync_ok();
  RunResult listed = history(*a);
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto records = model::json::read<std::vector<model::HistoryRecord>>(listed.out);
  ASSERT_TRUE(records.has_value()) << listed.out;
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].entry.revision, 1u);
  EXPECT_EQ((*records)[0].entry.device, "mac-a");
  EXPECT_EQ((*records)[1].entry.revision, 2u);
  EXPECT_EQ((*records)[1].entry.device, "mac-b");
  // Writing the parsed records back in pretty layout must give the printed text byte for byte,
  // apart from its final newline.
  auto pretty = model::json::write(*records, model::json::Layout::pretty);
  ASSERT_TRUE(pretty.has_value());
  EXPECT_EQ(listed.out, *pretty + "\n");
}

TEST_F(HistoryAndRestore, RestoringAnOldRevisionReachesEveryMac) {
  a->write("notes.txt", "first\n");
  a->sync_ok();
  a->write("notes.txt", "second\n");
  a->sync_ok();
  b->sync_ok();
  ASSERT_EQ(b->read("notes.txt"), "second\n");

  RunResult done = restore(*a, 1);
  EXPECT_EQ(done.status, 0) << done.err;
  // Revisions 1 and 2 are a's two writes, so restoring 1 commits a new revision 3 rather than
  // rewinding.
  EXPECT_EQ(done.out, restored("notes.txt", 3));
  // Only the server changed.
  EXPECT_EQ(a->read("notes.txt"), "second\n");

  // b has not changed the file, so its sync takes the restored bytes.
  b->sync_ok();
  EXPECT_EQ(b->read("notes.txt"), "first\n");
  a->sync_ok();
  // a wrote "second" itself and replaces it too on its next sync.
  EXPECT_EQ(a->read("notes.txt"), "first\n");
  // The version each replaced is kept.
  EXPECT_EQ(a->recovery_copies(), std::vector<std::string>{"second\n"});
}

TEST_F(HistoryAndRestore, RestoringADeletedPathBringsItBack) {
  a->write("docs/plan.md", "# plan\n");
  a->sync_ok();
  b->sync_ok();
  b->remove("docs/plan.md");
  b->sync_ok();
  a->sync_ok();
  ASSERT_FALSE(a->has("docs/plan.md"));

  // Revision 1 created the file and 2 deleted it; restoring 1 from b, the Mac that deleted it,
  // commits revision 3.
  RunResult done = restore(*b, 1);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, restored("docs/plan.md", 3));
  a->sync_ok();
  b->sync_ok();
  EXPECT_EQ(a->read("docs/plan.md"), "# plan\n");
  EXPECT_EQ(b->read("docs/plan.md"), "# plan\n");
}

TEST_F(HistoryAndRestore, RestoringTheCurrentRevisionTransfersNothing) {
  a->write("notes.txt", "same\n");
  a->sync_ok();
  b->sync_ok();
  std::size_t chunks = world.server.chunk_count();

  RunResult done = restore(*a, 1);
  EXPECT_EQ(done.status, 0) << done.err;
  // Restoring revision 1 while it is current still commits revision 2 with the same content.
  EXPECT_EQ(done.out, restored("notes.txt", 2));
  a->sync_ok();
  b->sync_ok();
  // Both record the new revision as in sync: no download replaced a file, no chunk came.
  EXPECT_TRUE(a->recovery_copies().empty());
  EXPECT_TRUE(b->recovery_copies().empty());
  // No chunk was added to the server's store.
  EXPECT_EQ(world.server.chunk_count(), chunks);
  // The search text assumes state.json is written pretty, with a space after the colon.
  EXPECT_NE(testing_support::read_file(b->state_dir() / "state.json").find("\"revision\": 2"), std::string::npos);
}

TEST_F(HistoryAndRestore, RestoreRefusals) {
  a->write("notes.txt", "one\n");
  a->sync_ok();
  a->remove("notes.txt");
  a->sync_ok();
  // Only revisions 1 (the write) and 2 (the deletion) exist, so 0 and 3 are not found.
  expect_error(restore(*a, 0), "revision not found");
  expect_error(restore(*a, 3), "revision not found");
  // A deletion has no content to restore.
  expect_error(restore(*a, 2), "this revision is a deletion; choose an earlier revision");
  RunResult listed = history(*a);
  auto records = model::json::read<std::vector<model::HistoryRecord>>(listed.out);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->size(), 2u);  // nothing was committed
}

}  // namespace
}  // namespace e2e

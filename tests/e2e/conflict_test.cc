// Changes on both sides: neither version is ever lost. The local version is committed as a
// conflict copy beside the file and kept in a recovery folder; the server's version takes
// the file's name.

#include "model/json/json.h"
#include "world.h"

namespace e2e {
namespace {

struct Conflicts : TwoMacs {
  // Both Macs hold "doc.txt" as agreed.
  void SetUp() override {
    TwoMacs::SetUp();
    a->write("dir/doc.txt", "agreed\n");
    a->sync_ok();
    b->sync_ok();
  }

  // The one conflict copy of dir/doc.txt on `mac`, with `bytes`.
  void expect_conflict_copy(const Mac& mac, const std::string& bytes, const std::string& device) {
    auto copies = mac.conflict_copies_of("dir/doc.txt");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(mac.read(copies[0]), bytes);
    EXPECT_TRUE(copies[0].starts_with("dir/doc (conflict " + device + " ")) << copies[0];
    EXPECT_TRUE(copies[0].ends_with(").txt")) << copies[0];
  }
};

TEST_F(Conflicts, EditedOnBothSides) {
  a->write("dir/doc.txt", "edited on a\n");
  a->sync_ok();
  b->write("dir/doc.txt", "edited on b\n");
  b->sync_ok();  // changed on both sides: conflict
  EXPECT_EQ(b->read("dir/doc.txt"), "edited on a\n");
  expect_conflict_copy(*b, "edited on b\n", "mac-b");
  EXPECT_EQ(b->recovery_copies(), std::vector<std::string>{"edited on b\n"});
  a->sync_ok();
  EXPECT_EQ(a->files(), b->files());
  b->sync_ok();
  EXPECT_EQ(a->files(), b->files());
}

TEST_F(Conflicts, EditedHereDeletedThere) {
  a->remove("dir/doc.txt");
  a->sync_ok();
  b->write("dir/doc.txt", "edited on b\n");
  b->sync_ok();  // changed here, deleted on the server: conflict
  EXPECT_FALSE(b->has("dir/doc.txt"));
  expect_conflict_copy(*b, "edited on b\n", "mac-b");
  EXPECT_EQ(b->recovery_copies(), std::vector<std::string>{"edited on b\n"});
  a->sync_ok();
  EXPECT_EQ(a->files(), b->files());
}

TEST_F(Conflicts, DeletedHereEditedThere) {
  a->write("dir/doc.txt", "edited on a\n");
  a->sync_ok();
  b->remove("dir/doc.txt");
  b->sync_ok();  // deleted here, changed there: the server's version comes back, no conflict copy
  EXPECT_EQ(b->read("dir/doc.txt"), "edited on a\n");
  EXPECT_TRUE(b->conflict_copies_of("dir/doc.txt").empty());
  a->sync_ok();
  EXPECT_EQ(a->files(), b->files());
}

TEST_F(Conflicts, FreshPairingOntoADifferingFile) {
  testing_support::write_file(world.dir / "mac-c" / "dir/doc.txt", "c's own doc\n");
  world.pair({"mac-c"});
  Mac& c = world["mac-c"];
  c.sync_ok();  // present on both sides without a base: conflict
  EXPECT_EQ(c.read("dir/doc.txt"), "agreed\n");
  expect_conflict_copy(c, "c's own doc\n", "mac-c");
  EXPECT_EQ(c.recovery_copies(), std::vector<std::string>{"c's own doc\n"});
  a->sync_ok();
  EXPECT_EQ(a->files(), c.files());
}

TEST_F(Conflicts, TwoMacsBetweenTheirScans) {
  // b's pass is held after its manifest request while a commits the same path.
  a->write("dir/doc.txt", bytes_of(9'000'000, 1));
  b->write("dir/doc.txt", bytes_of(9'000'000, 2));
  Relay relay(world.server.port());
  b->route_through(relay);
  relay.freeze_after_up(4'000'000);
  auto pass = b->start_sync();
  ASSERT_TRUE(relay.wait_frozen(60s));
  a->sync_ok();
  relay.release();
  auto result = pass->wait(120s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_NE(result->err.find("Error: another Mac changed dir/doc.txt; rescanning next cycle"), std::string::npos)
      << result->err;
  b->sync_ok();  // a conflict on the next pass
  EXPECT_EQ(b->read("dir/doc.txt"), bytes_of(9'000'000, 1));
  expect_conflict_copy(*b, bytes_of(9'000'000, 2), "mac-b");
  a->sync_ok();
  EXPECT_EQ(a->files(), b->files());
}

// The server stops listing a path both sides had agreed on (a store restored from an old
// copy, say): with the file unchanged the cycle refuses to guess; with the file changed the
// local version is committed as a conflict copy first.
TEST_F(Conflicts, ServerHistoryDisappeared) {
  world.server.stop();
  fs::path manifest_file = world.server.owner_root() / "manifest.json";
  auto manifest = model::json::read<model::json::Value>(testing_support::read_file(manifest_file));
  ASSERT_TRUE(manifest);
  auto& files = std::get<model::json::Object>(std::get<model::json::Object>(manifest->data).at("files").data);
  ASSERT_EQ(files.erase("dir/doc.txt"), 1u);
  testing_support::write_file(manifest_file, *model::json::write(*manifest, model::json::Layout::pretty));
  world.server.start();

  a->sync_fails("server history disappeared: dir/doc.txt");
  a->sync_fails("server history disappeared: dir/doc.txt");
  EXPECT_EQ(a->read("dir/doc.txt"), "agreed\n");

  b->write("dir/doc.txt", "changed on b\n");
  b->sync_fails("conflict requires a server entry: dir/doc.txt");
  EXPECT_EQ(b->read("dir/doc.txt"), "changed on b\n");
  expect_conflict_copy(*b, "changed on b\n", "mac-b");
  // The copy is on the server: a receives it, and still refuses the vanished path.
  a->sync_fails("server history disappeared: dir/doc.txt");
  expect_conflict_copy(*a, "changed on b\n", "mac-b");
}

}  // namespace
}  // namespace e2e

// The main road through a real server: changes made in one folder reach the others, other
// accounts see nothing, large files go in chunks that are sent once, and a folder that did
// not change costs one manifest request.

#include <sys/stat.h>

#include "model/core/hash.h"
#include "world.h"

namespace e2e {
namespace {

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST(Sync, CreateEditDeleteAcrossFolders) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];

  // New here on one side, new on the server on the other.
  a.write("notes.txt", "first notes\n");
  a.write("docs/plan.md", "# plan\n");
  a.write("docs/deeper/empty.txt", "");
  a.write(".gitignore", "build/\n");
  a.sync_ok();
  b.sync_ok();
  EXPECT_EQ(b.files(), a.files());

  // Changed on one side only.
  b.write("notes.txt", "edited on b\n");
  b.sync_ok();
  a.sync_ok();
  EXPECT_EQ(a.read("notes.txt"), "edited on b\n");

  // Deleted on one side (a deletion is committed; the other Mac removes the file and keeps
  // a recovery copy of it).
  a.remove("docs/plan.md");
  a.sync_ok();
  b.sync_ok();
  EXPECT_FALSE(b.has("docs/plan.md"));
  EXPECT_EQ(b.recovery_copies(), std::vector<std::string>{"# plan\n"});
  EXPECT_EQ(b.files(), a.files());

  // A third Mac paired later gets the live files; the deletion entry becomes its base.
  world.pair({"mac-c"});
  Mac& c = world["mac-c"];
  c.sync_ok();
  EXPECT_EQ(c.files(), a.files());
  std::string state = testing_support::read_file(c.state_dir() / "state.json");
  EXPECT_NE(state.find("\"docs/plan.md\""), std::string::npos) << state;
  EXPECT_TRUE(c.recovery_copies().empty());

  // Every Mac agrees and nothing is left to do.
  for (Mac* mac : {&a, &b, &c}) mac->sync_ok();
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.files(), c.files());
  std::string status = testing_support::read_file(a.state_dir() / "status.json");
  EXPECT_NE(status.find("\"state\": \"synced\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"message\": \"Up to date\""), std::string::npos) << status;
}

TEST(Sync, AnotherAccountSeesNothing) {
  World world;
  world.server.add_account("bob");
  world.pair({"mac-a"});
  world.pair({"bob-mac"}, "bob");
  Mac& a = world["mac-a"];
  Mac& bob = world["bob-mac"];

  a.write("owner.txt", "the owner's file\n");
  a.sync_ok();
  bob.write("bob.txt", "bob's file\n");
  bob.sync_ok();
  a.sync_ok();
  bob.sync_ok();
  EXPECT_EQ(a.files(), (std::map<std::string, std::string>{{"owner.txt", "the owner's file\n"}}));
  EXPECT_EQ(bob.files(), (std::map<std::string, std::string>{{"bob.txt", "bob's file\n"}}));
}

TEST(Sync, QuietPassesTransferNothingAndKeepTheStateFile) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  for (int i = 0; i < 20; ++i) a.write("dir" + std::to_string(i % 3) + "/file" + std::to_string(i), bytes_of(1000, i));
  a.write("big.bin", bytes_of(9'000'000, 99));
  a.sync_ok();

  Relay relay(world.server.port());
  a.route_through(relay);
  a.sync_ok();  // the first pass through the relay sees the same folder
  fs::path state = a.state_dir() / "state.json";
  ino_t before = inode_of(state);
  relay.reset();
  a.sync_ok();
  a.sync_ok();
  // Two manifest requests with their TLS set-ups; no chunk goes either way.
  EXPECT_LT(relay.up() + relay.down(), 100'000u);
  // Nothing changed, so state.json was not rewritten.
  EXPECT_EQ(inode_of(state), before);
}

TEST(Sync, FreshPairingOntoTheSameFilesTransfersNothing) {
  World world;
  world.pair({"mac-a"});
  Mac& a = world["mac-a"];
  a.write("photos/big.bin", bytes_of(5'000'000, 1));
  a.write("readme.txt", "hello\n");
  a.sync_ok();

  // The new Mac's folder already holds the same files.
  testing_support::write_file(world.dir / "mac-b" / "photos/big.bin", bytes_of(5'000'000, 1));
  testing_support::write_file(world.dir / "mac-b" / "readme.txt", "hello\n");
  world.pair({"mac-b"});
  Mac& b = world["mac-b"];
  Relay relay(world.server.port());
  b.route_through(relay);
  b.sync_ok();
  EXPECT_LT(relay.down(), 100'000u);
  EXPECT_LT(relay.up(), 100'000u);
  EXPECT_EQ(b.files(), a.files());
  EXPECT_TRUE(b.conflict_copies_of("readme.txt").empty());
  std::string state = testing_support::read_file(b.state_dir() / "state.json");
  EXPECT_NE(state.find("\"photos/big.bin\""), std::string::npos);
}

TEST(Sync, ChunkedFilesAndDeduplication) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  constexpr std::size_t mib4 = 4'194'304;
  const std::map<std::string, std::string> files = {
      {"exactly-4mib.bin", bytes_of(mib4, 1)},
      {"4mib-plus-1.bin", bytes_of(mib4 + 1, 2)},
      {"20mib.bin", bytes_of(20 * 1'048'576, 3)},
      {"empty.bin", ""},
  };
  for (const auto& [path, bytes] : files) a.write(path, bytes);
  a.sync_ok();
  // 1 + 2 + 5 distinct chunks; the empty file has none.
  EXPECT_EQ(world.server.chunk_count(), 8u);
  b.sync_ok();
  EXPECT_EQ(b.files(), files);

  // A copy and a rename send no chunk again: only HEADs and commits go up.
  Relay relay(world.server.port());
  a.route_through(relay);
  a.sync_ok();
  relay.reset();
  a.write("copy of 20mib.bin", files.at("20mib.bin"));
  fs::rename(a.folder() / "4mib-plus-1.bin", a.folder() / "renamed.bin");
  a.sync_ok();
  EXPECT_LT(relay.up(), 200'000u);
  EXPECT_EQ(world.server.chunk_count(), 8u);

  // The other Mac builds the copy from chunks it already has.
  Relay relay_b(world.server.port());
  b.route_through(relay_b);
  b.sync_ok();
  EXPECT_LT(relay_b.down(), 200'000u);
  EXPECT_EQ(b.files(), a.files());
}

TEST(Sync, DamagedCacheFileIsFetchedAgain) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  const std::string bytes = bytes_of(6 * 1'048'576, 5);
  a.write("one.bin", bytes);
  a.sync_ok();
  b.sync_ok();

  // A copy is built from b's chunk cache, except for the chunk whose cache file was damaged.
  fs::path cached = b.state_dir() / "downloads" / "chunks" / model::hash(bytes.substr(0, 4'194'304));
  ASSERT_TRUE(fs::exists(cached));
  testing_support::write_file(cached, "damaged");
  a.write("two.bin", bytes);
  a.sync_ok();
  Relay relay(world.server.port());
  b.route_through(relay);
  b.sync_ok();
  EXPECT_EQ(b.read("two.bin"), bytes);
  EXPECT_EQ(testing_support::read_file(cached), bytes.substr(0, 4'194'304));
  EXPECT_GT(relay.down(), 4'194'304u);
  EXPECT_LT(relay.down(), 5'000'000u);
}

}  // namespace
}  // namespace e2e

// What stops a pass: a file that changes while it is being sent or replaced, things the
// folder cannot hold faithfully, and a server whose data cannot be trusted. Each fails the
// pass with its message, touches no local file it did not verify, and the next pass goes
// on once the cause is gone.

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "model/core/hash.h"
#include "model/json/json.h"
#include "world.h"

namespace e2e {
namespace {

constexpr std::size_t mib = 1'048'576;

// Overwrites one byte of `path` in place (same size, new modification time).
void poke(const fs::path& path, std::size_t offset) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  char x = 'X';
  ASSERT_EQ(::pwrite(fd, &x, 1, static_cast<off_t>(offset)), 1);
  ::close(fd);
}

testing_support::RunResult finish(std::unique_ptr<testing_support::Child> pass) {
  auto result = pass->wait(120s);
  EXPECT_TRUE(result);
  return result ? *result : testing_support::RunResult{};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

using Refusals = TwoMacs;

TEST_F(Refusals, FileChangedWhileUploading) {
  a->write("big.bin", bytes_of(20 * mib, 1));
  Relay relay(world.server.port());
  a->route_through(relay);
  // During the first chunk: the reader holds four chunks, none of them sent yet, so the
  // fifth is not read before the release.
  relay.freeze_after_up(2 * mib);
  auto pass = a->start_sync();
  ASSERT_TRUE(relay.wait_frozen(60s));
  poke(a->folder() / "big.bin", 19 * mib);  // a chunk not read yet
  relay.release();
  EXPECT_EQ(first_line(finish(std::move(pass)).err), "Error: file changed while uploading; retrying later: big.bin");

  a->sync_ok();
  b->sync_ok();
  EXPECT_EQ(b->read("big.bin"), a->read("big.bin"));
  EXPECT_EQ(b->read("big.bin")[19 * mib], 'X');
}

TEST_F(Refusals, FileChangedBeforeCommit) {
  a->write("big.bin", bytes_of(20 * mib, 1));
  Relay relay(world.server.port());
  a->route_through(relay);
  relay.freeze_after_up(17 * mib);  // during the last chunk, every chunk read already
  auto pass = a->start_sync();
  ASSERT_TRUE(relay.wait_frozen(60s));
  poke(a->folder() / "big.bin", 0);
  relay.release();
  EXPECT_EQ(first_line(finish(std::move(pass)).err), "Error: file changed before commit: big.bin");
  EXPECT_EQ(b->sync().status, 0);  // nothing was committed
  EXPECT_FALSE(b->has("big.bin"));

  a->sync_ok();
  b->sync_ok();
  EXPECT_EQ(b->read("big.bin"), a->read("big.bin"));
}

TEST_F(Refusals, FileChangedBeforeDownloadCouldBeApplied) {
  a->write("big.bin", bytes_of(20 * mib, 1));
  a->sync_ok();
  b->sync_ok();
  a->write("big.bin", bytes_of(20 * mib, 2));
  a->sync_ok();

  Relay relay(world.server.port());
  b->route_through(relay);
  relay.freeze_after_down(6 * mib);
  auto pass = b->start_sync();
  ASSERT_TRUE(relay.wait_frozen(60s));
  b->write("big.bin", "b's edit while the download ran\n");
  relay.release();
  EXPECT_EQ(first_line(finish(std::move(pass)).err), "Error: file changed before download could be applied: big.bin");
  EXPECT_EQ(b->read("big.bin"), "b's edit while the download ran\n");

  // The next pass sees a change on both sides; the staged download is reused.
  relay.reset();
  b->sync_ok();
  EXPECT_LT(relay.down(), 1 * mib);
  EXPECT_EQ(b->read("big.bin"), bytes_of(20 * mib, 2));
  auto copies = b->conflict_copies_of("big.bin");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(b->read(copies[0]), "b's edit while the download ran\n");
}

TEST_F(Refusals, SymbolicLinkStopsSyncingUntilRemoved) {
  a->write("docs/real.txt", "real\n");
  fs::create_symlink("real.txt", a->folder() / "docs" / "link");
  a->sync_fails("symbolic link is unsupported; move it outside the shared folder: docs/link");
  a->sync_fails("symbolic link is unsupported; move it outside the shared folder: docs/link");
  fs::remove(a->folder() / "docs" / "link");
  a->sync_ok();
  b->sync_ok();
  EXPECT_EQ(b->read("docs/real.txt"), "real\n");
}

// One bad entry stops the pass with its own message and its path in the folder; the pass
// after its removal syncs the rest.
TEST_F(Refusals, BadEntriesAreNamed) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string message;
    bool refused_to_root = true;  // root reads any file: the case cannot happen under it
  };
  const std::string long_name(241, 'x');
  const Case cases[] = {
      {"name over the component limit",
       [&](const fs::path& f) { testing_support::write_file(f / "Reports" / long_name, "x"); },
       "unsupported path component: Reports/" + long_name},
      {"name not portable to macOS", [](const fs::path& f) { testing_support::write_file(f / "Reports/a:b", "x"); },
       "filename is not portable to macOS: Reports/a:b"},
      {"state directory name below the top", [](const fs::path& f) { fs::create_directories(f / "Reports/.verrow"); },
       "reserved path: Reports/.verrow"},
      {"unreadable file",
       [](const fs::path& f) {
         testing_support::write_file(f / "Reports/secret.txt", "x");
         fs::permissions(f / "Reports/secret.txt", fs::perms::none);
       },
       "Permission denied: Reports/secret.txt", false},
      {"unreadable directory",
       [](const fs::path& f) {
         fs::create_directories(f / "Reports/locked");
         fs::permissions(f / "Reports/locked", fs::perms::none);
       },
       "Permission denied: Reports/locked", false},
  };
  a->write("Reports/fine.txt", "fine\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.refused_to_root && ::geteuid() == 0) continue;
    c.make(a->folder());
    a->sync_fails(c.message);
    fs::permissions(a->folder() / "Reports", fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(a->folder() / "Reports"))
      fs::permissions(entry.path(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(a->folder() / "Reports"))
      if (entry.path().filename() != "fine.txt") fs::remove_all(entry.path());
    a->sync_ok();
  }
  b->sync_ok();
  EXPECT_EQ(b->files(), (std::map<std::string, std::string>{{"Reports/fine.txt", "fine\n"}}));
}

TEST_F(Refusals, CaseCollisionWithTheServerStopsSyncingUntilRemoved) {
  a->write("notes.txt", "a's notes\n");
  a->sync_ok();
  b->write("Notes.txt", "b's notes\n");
  b->sync_fails("case or Unicode filename collision: Notes.txt and notes.txt");
  EXPECT_EQ(b->read("Notes.txt"), "b's notes\n");
  fs::rename(b->folder() / "Notes.txt", b->folder() / "Notes-b.txt");
  b->sync_ok();
  a->sync_ok();
  EXPECT_EQ(a->files(), b->files());
}

TEST_F(Refusals, DamagedChunksOnTheServer) {
  const std::string bytes = bytes_of(5 * mib, 7);
  a->write("t.bin", bytes);
  a->sync_ok();
  fs::path chunk = world.server.owner_root() / "chunks" / model::hash(bytes.substr(0, 4'194'304));
  std::string good = testing_support::read_file(chunk);

  struct Case {
    const char* label;
    std::string stored;
  } cases[] = {
      {"bytes changed", "X" + good.substr(1)},
      {"one byte longer than a chunk may be", good + "X"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    testing_support::write_file(chunk, k.stored);
    b->sync_fails("download failed integrity check: t.bin");
    EXPECT_FALSE(b->has("t.bin"));
  }
  testing_support::write_file(chunk, good);
  b->sync_ok();
  EXPECT_EQ(b->read("t.bin"), bytes);

  // Damaged again while the server is down (a running server hashes a chunk for its
  // existence check once): the next Mac to upload those bytes finds the chunk missing and
  // sends it, and the file downloads again.
  world.server.stop();
  testing_support::write_file(chunk, "X" + good.substr(1));
  world.server.start();
  a->write("t again.bin", bytes);
  a->sync_ok();
  EXPECT_EQ(testing_support::read_file(chunk), good);
  b->sync_ok();
  EXPECT_EQ(b->read("t again.bin"), bytes);
}

TEST_F(Refusals, ManifestOfAnotherStore) {
  world.server.add_account("bob");
  world.pair({"bob-mac"}, "bob");
  Mac& bob = world["bob-mac"];
  bob.write("kept.txt", "bob's file\n");
  bob.sync_ok();

  // The store is swapped for another one at the same address.
  world.server.stop();
  fs::path manifest_file = world.server.account_root("bob") / "manifest.json";
  auto manifest = model::json::read<model::json::Value>(testing_support::read_file(manifest_file));
  ASSERT_TRUE(manifest);
  std::get<model::json::Object>(manifest->data)["store_id"] = "00000000-0000-4000-8000-000000000000";
  std::get<model::json::Object>(manifest->data)["files"] = model::json::Object{};
  testing_support::write_file(manifest_file, *model::json::write(*manifest, model::json::Layout::pretty));
  world.server.start();

  bob.sync_fails("server was replaced; refusing automatic sync");
  EXPECT_EQ(bob.read("kept.txt"), "bob's file\n");
}

}  // namespace
}  // namespace e2e

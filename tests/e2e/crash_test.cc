// Crashes from outside: the client or the server is killed (SIGKILL) while a transfer is held
// still at a chosen byte of its traffic. After a restart every version of every file is still
// in a folder (as the file or a conflict copy) and the folders converge. The crash points
// inside a replacement (after the pending record, after the recovery copy, after the rename)
// are local steps without traffic; tests/client sets them up one by one.

#include <signal.h>


#include "world.h"

namespace e2e {
namespace {

constexpr std::size_t mib = 1'048'576;

enum class Victim { client, server };

// Finished files in the download chunk cache; temporary files being written are not counted.
std::size_t cached_chunks(const Mac& mac) {
  std::error_code error;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(mac.state_dir() / "downloads" / "chunks", error))
    count += !entry.path().filename().string().starts_with(".verrow-");
  return count;
}

struct Crash {
  Victim victim;
  std::uint64_t at_byte;  // of the upstream traffic
};

// Both Macs start from an agreed doc.bin and change it; a's pass is killed (or its server
// is) at the chosen point. Then the Macs sync until nothing is left to do.
void edit_on_both_sides_and_crash(const Crash& crash) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  a.write("doc.bin", bytes_of(3 * mib, 0));
  a.sync_ok();
  b.sync_ok();

  const std::string version_a = bytes_of(9 * mib, 1);
  const std::string version_b = bytes_of(2 * mib, 2);
  a.write("doc.bin", version_a);
  b.write("doc.bin", version_b);

  Relay relay(world.server.port());
  a.route_through(relay);
  relay.freeze_after_up(crash.at_byte);
  auto pass = a.start_sync();
  bool frozen = relay.wait_frozen(60s);
  if (frozen) {
    if (crash.victim == Victim::client) {
      pass->signal(SIGKILL);
    } else {
      world.server.kill();
    }
    relay.release();
    relay.cut();
    pass->wait(60s);
    if (crash.victim == Victim::server) world.server.start();
  } else {
    ASSERT_TRUE(pass->wait(60s));  // the pass ended before reaching that byte
  }

  b.sync_ok();
  a.sync_ok();
  b.sync_ok();
  EXPECT_EQ(a.files(), b.files());
  // Both versions are kept: one as doc.bin, the other as its conflict copy.
  auto files = a.files();
  std::size_t found_a = 0, found_b = 0;
  for (const auto& [path, bytes] : files) {
    found_a += bytes == version_a;
    found_b += bytes == version_b;
  }
  EXPECT_EQ(found_a, 1u);
  EXPECT_EQ(found_b, 1u);
  EXPECT_EQ(a.conflict_copies_of("doc.bin").size(), 1u);
}

TEST(Crash, ClientKilledDuringItsUpload) {
  for (std::uint64_t at : {std::uint64_t{20'000}, 5 * mib, 9 * mib}) {
    SCOPED_TRACE("killed after " + std::to_string(at) + " bytes up");
    edit_on_both_sides_and_crash({Victim::client, at});
  }
}

TEST(Crash, ServerKilledDuringUploadsAndCommits) {
  // The last point lies past the chunk bodies: in the commit, or just after it.
  for (std::uint64_t at : {std::uint64_t{20'000}, 5 * mib, 9 * mib + 4'000}) {
    SCOPED_TRACE("server killed after " + std::to_string(at) + " bytes up");
    edit_on_both_sides_and_crash({Victim::server, at});
  }
}

TEST(Crash, ClientKilledDuringADownloadResumesFromItsChunkCache) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  b.write("big.bin", "b's old version\n");
  b.sync_ok();
  a.sync_ok();
  const std::string bytes = bytes_of(20 * mib, 3);
  a.write("big.bin", bytes);
  a.sync_ok();

  Relay relay(world.server.port());
  b.route_through(relay);
  // With at most two chunks on their way, at least two have arrived whole by the freeze;
  // the kill waits until both sit in the cache.
  relay.freeze_after_down(13 * mib);
  auto pass = b.start_sync();
  ASSERT_TRUE(relay.wait_frozen(60s));
  ASSERT_TRUE(eventually([&] { return cached_chunks(b) >= 2; }, 60s));
  pass->signal(SIGKILL);
  relay.release();
  relay.cut();
  pass->wait(60s);
  EXPECT_EQ(b.read("big.bin"), "b's old version\n");

  relay.reset();
  b.sync_ok();
  EXPECT_EQ(b.read("big.bin"), bytes);
  // The chunks fetched before the crash are not fetched again.
  EXPECT_LT(relay.down(), 14 * mib);
  EXPECT_EQ(b.recovery_copies(), std::vector<std::string>{"b's old version\n"});
}

}  // namespace
}  // namespace e2e

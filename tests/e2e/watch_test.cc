// The watch loop as the menu-bar app runs it: status.json before and after every pass, one
// line on standard error per failed pass, the folder lock held throughout, and the loop
// ending only when the status cannot be written.

#include <signal.h>

#include "world.h"

namespace e2e {
namespace {

std::string status_of(const Mac& mac) { return testing_support::read_file(mac.state_dir() / "status.json"); }

bool status_is(const Mac& mac, const std::string& state) {
  return status_of(mac).find("\"state\": \"" + state + "\"") != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::unique_ptr<testing_support::Child> start_watch(const Mac& mac) {
  return std::make_unique<testing_support::Child>(VERROW_BIN,
                                                  std::vector<std::string>{"watch", "--config", mac.config().string()});
}

TEST(Watch, KeepsTwoFoldersInSyncAndHoldsTheLock) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  a.set_interval(2);
  b.set_interval(2);
  auto watch_a = start_watch(a);
  auto watch_b = start_watch(b);

  a.write("from-a.txt", "hello from a\n");
  ASSERT_TRUE(eventually([&] { return b.has("from-a.txt"); }, 60s));
  EXPECT_EQ(b.read("from-a.txt"), "hello from a\n");
  b.write("from-a.txt", "answer from b\n");
  ASSERT_TRUE(eventually([&] { return a.read("from-a.txt") == "answer from b\n"; }, 60s));

  // A one-shot command on a watched folder fails at once and changes nothing.
  a.sync_fails("another Verrow process is using this folder");

  ASSERT_TRUE(eventually([&] { return status_is(a, "synced"); }));
  EXPECT_NE(status_of(a).find("\"message\": \"Up to date\""), std::string::npos);
  EXPECT_FALSE(watch_a->wait(0ms));  // still running; collects its standard error
  EXPECT_EQ(count(watch_a->err(), "Sync paused"), 0u) << watch_a->err();
}

TEST(Watch, SurvivesFailedPassesAndEndsWhenTheStatusCannotBeWritten) {
  World world;
  world.pair({"mac-a"});
  Mac& a = world["mac-a"];
  a.set_interval(2);
  world.server.stop();

  auto watch = start_watch(a);
  // An unreachable server: each pass gives one line with the whole cause chain and a
  // "waiting" status with the top message only.
  ASSERT_TRUE(watch->wait_for_stderr("Sync paused; retrying: GET /v1/manifest failed", 30s)) << watch->err();
  ASSERT_TRUE(eventually([&] {
    watch->wait(0ms);  // collects what it wrote so far
    return count(watch->err(), "Sync paused; retrying: ") >= 2;
  })) << watch->err();
  ASSERT_TRUE(eventually([&] { return status_is(a, "waiting"); }));
  std::string status = status_of(a);
  EXPECT_NE(status.find("\"message\": \"Waiting / needs attention: GET /v1/manifest failed"), std::string::npos)
      << status;

  // A symbolic link is refused on every pass until it goes.
  world.server.start();
  fs::create_symlink("/etc", a.folder() / "link");
  ASSERT_TRUE(eventually([&] {
    return status_of(a).find("symbolic link is unsupported; move it outside the shared folder: link") !=
           std::string::npos;
  }));
  fs::remove(a.folder() / "link");
  ASSERT_TRUE(eventually([&] { return status_is(a, "synced"); }));

  // Without its state directory the loop cannot write its status and ends with an error.
  // (A pass may be writing into it meanwhile, so the removal is repeated until it holds.)
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    fs::remove_all(a.state_dir(), error);
    return !error;
  }));
  auto done = watch->wait(30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 1);
  EXPECT_NE(done->err.find("Error: "), std::string::npos) << done->err;
  EXPECT_TRUE(done->out.empty());
}

}  // namespace
}  // namespace e2e

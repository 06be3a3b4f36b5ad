// The watch worker (start, stop, restart, its log) and the poll that shows the
// status file in the icon, the tooltip and the status line.

#include <signal.h>
#include <sys/stat.h>

#include "app_fixture.h"

namespace apptest {
namespace {

constexpr const char* arrows = "arrow.triangle.2.circlepath";
constexpr const char* attention = "Sync needs attention — check the log";

class AppPoll : public AppFixture {
 protected:
  void expectShown(const std::string& symbol, const std::string& text) {
    ASSERT_FALSE(bar.item->images.empty());
    EXPECT_EQ(bar.item->images.back(), (platform::SymbolImage{symbol, text}));
    ASSERT_FALSE(bar.item->toolTips.empty());
    EXPECT_EQ(bar.item->toolTips.back(), text);
    EXPECT_EQ(bar.item->statusLine(), text);
  }
};

TEST_F(AppPoll, TheFirstRowThatAppliesGivesTheSymbolAndText) {
  const double now = clock.now();
  auto status = [&](const std::string& fields) { return "{" + fields + "}"; };
  auto at = [](double t) {
    std::ostringstream s;
    s.precision(17);
    s << t;
    return "\"updated_at\":" + s.str();
  };
  struct Case {
    std::string label;
    std::optional<std::string> file;  // absent: no status file
    std::string symbol;
    std::string text;
  } cases[] = {
      {"missing file", std::nullopt, arrows, "Waiting to connect"},
      {"not JSON", "{\"state\":", arrows, "Waiting to connect"},
      {"not an object", "[\"synced\"]", arrows, "Waiting to connect"},
      {"invalid UTF-8", status("\"state\":\"synced\",\"message\":\"\xff\"," + at(now)), arrows, "Waiting to connect"},
      {"synced", status("\"state\":\"synced\",\"message\":\"Up to date\"," + at(now)), "checkmark.icloud", "Up to date"},
      {"exactly 150 s old", status("\"state\":\"synced\",\"message\":\"Up to date\"," + at(now - 150)),
       "checkmark.icloud", "Up to date"},
      {"151 s old", status("\"state\":\"synced\",\"message\":\"Up to date\"," + at(now - 151)),
       "exclamationmark.triangle", attention},
      {"150.5 s old", status("\"state\":\"synced\",\"message\":\"Up to date\"," + at(now - 150.5)),
       "exclamationmark.triangle", attention},
      {"no updated_at", status("\"state\":\"synced\",\"message\":\"Up to date\""), "exclamationmark.triangle",
       attention},
      {"updated_at a string", status("\"state\":\"synced\",\"message\":\"Up to date\",\"updated_at\":\"now\""),
       "exclamationmark.triangle", attention},
      {"waiting", status("\"state\":\"waiting\",\"message\":\"Waiting / needs attention: offline\"," + at(now)),
       "exclamationmark.icloud", "Waiting / needs attention: offline"},
      {"syncing", status("\"state\":\"syncing\",\"message\":\"Checking for changes…\"," + at(now - 10)), arrows,
       "Checking for changes…"},
      {"unknown state", status("\"state\":\"odd\",\"message\":\"Hm\"," + at(now)), arrows, "Hm"},
      {"no state", status("\"message\":\"Hm\"," + at(now)), arrows, "Hm"},
      {"state not a string", status("\"state\":1,\"message\":\"Hm\"," + at(now)), arrows, "Hm"},
      {"no message", status("\"state\":\"synced\"," + at(now)), "checkmark.icloud", "Waiting to connect"},
      {"message not a string", status("\"state\":\"waiting\",\"message\":3," + at(now)), "exclamationmark.icloud",
       "Waiting to connect"},
      {"extra members ignored", status("\"x\":[1],\"state\":\"synced\",\"message\":\"Up to date\"," + at(now)),
       "checkmark.icloud", "Up to date"},
  };
  configure();
  launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(syncFolder / ".verrow" / "status.json");
    if (c.file) testing_support::write_file(syncFolder / ".verrow" / "status.json", *c.file);
    delegate->refresh();
    expectShown(c.symbol, c.text);
  }
}

TEST_F(AppPoll, NoFolderShowsWaitingToConnectAndStartsNothing) {
  launch();
  delegate->refresh();
  expectShown(arrows, "Waiting to connect");
  EXPECT_EQ(delegate->worker, nullptr);
}

TEST_F(AppPoll, TheStatusLineIsCutToOneHundredCharactersAsTheUserSeesThem) {
  configure();
  launch();
  // 99 letters, then an "e" with a combining accent (one character, three bytes), then more.
  const std::string message = std::string(99, 'a') + "e\xCC\x81" + std::string(50, 'b');
  writeStatus("synced", message, clock.now());
  delegate->refresh();
  EXPECT_EQ(bar.item->statusLine(), std::string(99, 'a') + "e\xCC\x81");
  EXPECT_EQ(bar.item->toolTips.back(), message);
  EXPECT_EQ(bar.item->images.back().accessibilityDescription, message);

  writeStatus("synced", std::string(100, 'c'), clock.now());
  delegate->refresh();
  EXPECT_EQ(bar.item->statusLine(), std::string(100, 'c'));
}

TEST_F(AppPoll, PausedShowsPausedKeepsTheIconAndStartsNoWorker) {
  configure();
  launch();
  writeStatus("synced", "Up to date", clock.now());
  delegate->refresh();
  delegate->stop();
  delegate->paused = true;
  auto images = bar.item->images.size();
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), "Paused");
  EXPECT_EQ(bar.item->images.size(), images);
  EXPECT_EQ(delegate->worker, nullptr);
}

TEST_F(AppPoll, BusyChangesNothingAndStartsNoWorker) {
  configure();
  launch();
  delegate->stop();
  delegate->busy = true;
  auto menus = bar.item->menus.size();
  loop.advance(4);
  EXPECT_EQ(bar.item->menus.size(), menus);
  EXPECT_TRUE(bar.item->images.size() == 1u);
  EXPECT_EQ(delegate->worker, nullptr);
}

class AppWorker : public AppFixture {
 protected:
  // The worker's output lines in sync.log.
  std::size_t watchLines() const {
    auto log = testing_support::read_file(logPath());
    std::size_t count = 0;
    for (std::size_t at = log.find("watch "); at != std::string::npos; at = log.find("watch ", at + 1)) ++count;
    return count;
  }
  void awaitWatchLines(std::size_t count) {
    loop.waitUntil([&] { return watchLines() >= count; });
  }
};

TEST_F(AppWorker, StartRunsWatchWithTheConfigAndAppendsToAPrivateLog) {
  configure();
  delegate->start();
  ASSERT_TRUE(workerRunning());
  awaitWatchLines(1);
  EXPECT_EQ(calls(), std::vector<std::string>{"watch --config " + configPath().string()});
  EXPECT_EQ(testing_support::file_mode(logPath()), 0600u);
  EXPECT_EQ(delegate->engine(), bundleDir / "Contents" / "Helpers" / "verrow");
}

TEST_F(AppWorker, AnExistingSupportFolderIsUsedUnchanged) {
  std::filesystem::create_directories(supportRoot / "Verrow");
  ::chmod((supportRoot / "Verrow").c_str(), 0750);
  configure();
  delegate->start();
  EXPECT_TRUE(workerRunning());
  EXPECT_EQ(testing_support::file_mode(supportRoot / "Verrow"), 0750u);
}

TEST_F(AppWorker, StartRefusesWhileRunningPausedBusyOrUnconfigured) {
  delegate->start();
  EXPECT_EQ(delegate->worker, nullptr) << "no folder";
  configure();
  delegate->paused = true;
  delegate->start();
  EXPECT_EQ(delegate->worker, nullptr) << "paused";
  delegate->paused = false;
  delegate->busy = true;
  delegate->start();
  EXPECT_EQ(delegate->worker, nullptr) << "busy";
  delegate->busy = false;
  delegate->start();
  auto first = delegate->worker;
  ASSERT_NE(first, nullptr);
  delegate->start();
  EXPECT_EQ(delegate->worker, first);
  loop.waitUntil([&] { return calls().size() == 1u; });
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(AppWorker, TheLogIsDeletedAtStartOnlyWhenLargerThanTwoMillionBytes) {
  configure();
  for (std::size_t size : {2'000'000u, 2'000'001u}) {
    SCOPED_TRACE(size);
    testing_support::write_file(logPath(), std::string(size, 'x'));
    ::chmod(logPath().c_str(), 0644);
    delegate->start();
    awaitWatchLines(1);
    delegate->stop();
    auto log = testing_support::read_file(logPath());
    if (size == 2'000'000u) {
      EXPECT_EQ(log.substr(0, size), std::string(size, 'x'));
      EXPECT_GT(log.size(), size) << "appended";
      EXPECT_EQ(testing_support::file_mode(logPath()), 0644u);
    } else {
      EXPECT_EQ(log.find('x'), std::string::npos) << "begun afresh";
      EXPECT_EQ(testing_support::file_mode(logPath()), 0600u);
    }
  }
}

TEST_F(AppWorker, StopTerminatesTheWorkerAndWaitsForIt) {
  configure();
  delegate->start();
  ASSERT_TRUE(workerRunning());
  int pid = delegate->worker->processIdentifier();
  delegate->stop();
  EXPECT_EQ(delegate->worker, nullptr);
  EXPECT_NE(::kill(pid, 0), 0) << "the worker has exited and been reaped";
  loop.drain();
  delegate->stop();
  EXPECT_EQ(delegate->worker, nullptr);
}

TEST_F(AppWorker, AKilledWorkerIsStartedAgainByTheNextPollWithTheSameLog) {
  configure();
  launch();
  awaitWatchLines(1);
  int first = delegate->worker->processIdentifier();
  ::kill(first, SIGKILL);
  loop.waitUntil([&] { return delegate->worker == nullptr; });
  loop.advance(2);
  ASSERT_TRUE(workerRunning());
  EXPECT_NE(delegate->worker->processIdentifier(), first);
  awaitWatchLines(2);
}

TEST_F(AppWorker, AnEngineThatFailsAtOnceIsStartedAgainAtEveryPoll) {
  configure();
  engine();
  std::filesystem::remove_all(syncFolder / ".verrow");  // the fake watch cannot take its lock
  std::filesystem::create_directories(syncFolder);
  launch();
  loop.waitUntil([&] { return delegate->worker == nullptr; });
  loop.advance(2);
  loop.waitUntil([&] { return delegate->worker == nullptr; });
  loop.advance(2);
  // Every attempt appends its error to the one log.
  auto errors = [&] {
    auto log = testing_support::read_file(logPath());
    std::size_t count = 0;
    for (auto at = log.find("cannot create"); at != std::string::npos; at = log.find("cannot create", at + 1)) ++count;
    return count;
  };
  loop.waitUntil([&] { return errors() == 3u; });
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(AppWorker, AStartFailureShowsOnlyInTheStatusLine) {
  configure();
  std::filesystem::remove(enginePath);
  launch();
  EXPECT_EQ(delegate->worker, nullptr);
  EXPECT_TRUE(bar.item->statusLine().starts_with("Could not start sync: ")) << bar.item->statusLine();
  EXPECT_NE(bar.item->statusLine().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(app.alerts.empty());
  // The poll right after a failed start shows the status file instead.
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), "Waiting to connect");
}

TEST_F(AppWorker, ALogThatCannotBeOpenedIsAStartFailure) {
  configure();
  std::filesystem::create_directories(logPath());
  launch();
  EXPECT_EQ(delegate->worker, nullptr);
  EXPECT_EQ(bar.item->statusLine(), "Could not start sync: Could not open " + logPath().string() + ": Is a directory");
}

TEST_F(AppWorker, TheSupportFolderAndItsMissingParentsAreCreatedPrivate) {
  // With a folder configured, client.json already lives in the support folder; this is
  // the file manager's side of a start on a fresh support location.
  auto support = dir / "fresh" / "Application Support" / "Verrow";
  ASSERT_TRUE(fm.createDirectory(support, 0700));
  EXPECT_EQ(testing_support::file_mode(support), 0700u);
  EXPECT_EQ(testing_support::file_mode(support.parent_path()), 0700u);
  EXPECT_TRUE(fm.createDirectory(support, 0700)) << "an existing folder is success";
  testing_support::write_file(dir / "plain", "x");
  EXPECT_FALSE(fm.createDirectory(dir / "plain" / "Verrow", 0700));
}

}  // namespace
}  // namespace apptest

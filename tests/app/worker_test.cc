// The watch worker (start, stop, restart, its log) and the poll that shows the
// status file in the icon, the tooltip and the status line.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "app_fixture.h"
#include "support/process.h"

namespace apptest {
namespace {

// The symbol expected whenever the status file cannot be read, names an unknown or missing state,
// or no folder is configured.
constexpr const char* arrows = "arrow.triangle.2.circlepath";
// The text expected when a synced status is older than 150 s or has no numeric updated_at; it
// replaces the file's message.
constexpr const char* attention = "Sync needs attention — check the log";

class AppPoll : public AppFixture {
 protected:
  // All three places must carry the same text, so use this only for texts of at most 100
  // characters, since the status line is cut there. A failed ASSERT here returns from this helper
  // only, and the test goes on.
  void expectShown(const std::string& symbol, const std::string& text) {
    ASSERT_FALSE(bar.item->images.empty());
    EXPECT_EQ(bar.item->images.back(), (platform::SymbolImage{symbol, text}));
    ASSERT_FALSE(bar.item->toolTips.empty());
    EXPECT_EQ(bar.item->toolTips.back(), text);
    EXPECT_EQ(bar.item->statusLine(), text);
  }
};

// One launched app runs every case in turn. Each case replaces or removes status.json and calls
// refresh directly, so no case sees the file of the one before.
TEST_F(AppPoll, TheFirstRowThatAppliesGivesTheSymbolAndText) {
  configure();
  launch();
  const double now = clock.now();
  auto status = [&](const std::string& fields) { return "{" + fields + "}"; };
  // Seventeen significant digits keep a half-second offset such as now - 150.5 in the JSON. The
  // default six digits could round a large time value to whole seconds or coarser.
  auto at = [](double t) {
    std::ostringstream s;
    s.precision(17);
    s << t;
    return "\"updated_at\":" + s.str();
  };
  // The rows set these rules. Any unreadable file gives arrows and "Waiting to connect". An age of
  // exactly 150 s is still synced, while 150.5 or 151 s is stale. A missing or non-numeric
  // updated_at counts as stale for synced. An unknown or non-string state shows arrows with the
  // message. A missing or non-string message falls back to "Waiting to connect" but keeps the
  // state's symbol.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing first clears the previous case's file, so the "missing file" row really has none.
    // std::filesystem::remove returns false rather than throwing when the path is absent.
    std::filesystem::remove(syncFolder / ".verrow" / "status.json");
    if (c.file) testing_support::write_file(syncFolder / ".verrow" / "status.json", *c.file);
    delegate->refresh();
    expectShown(c.symbol, c.text);
  }
}

// configure() is not called, so no sync folder is set.
TEST_F(AppPoll, NoFolderShowsWaitingToConnectAndStartsNothing) {
  launch();
  delegate->refresh();
  expectShown(arrows, "Waiting to connect");
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

// The cut counts characters as shown, not bytes. 99 'a' plus "e" with a combining accent make
// exactly 100 characters, so all three bytes of the accented "e" are kept and the 'b's are
// dropped. The tooltip and the accessibility description keep the whole message.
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

  // Exactly 100 plain characters are kept whole.
  writeStatus("synced", std::string(100, 'c'), clock.now());
  delegate->refresh();
  EXPECT_EQ(bar.item->statusLine(), std::string(100, 'c'));
}

// Two seconds of loop time let the poll run while paused. The unchanged image count shows that a
// paused poll pushes no new icon.
TEST_F(AppPoll, PausedShowsPausedKeepsTheIconAndStartsNoWorker) {
  configure();
  launch();
  writeStatus("synced", "Up to date", clock.now());
  delegate->refresh();
  delegate->togglePause();
  auto images = bar.item->images.size();
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), "Paused");
  EXPECT_EQ(bar.item->images.size(), images);
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

// With the worker stopped and the app held busy, four seconds of polls must leave the menus and
// the icon as they were, and must not restart the worker.
TEST_F(AppPoll, BusyChangesNothingAndStartsNoWorker) {
  configure();
  launch();
  delegate->stop();
  holdBusy();
  auto menus = bar.item->menus.size();
  loop.advance(4);
  EXPECT_EQ(bar.item->menus.size(), menus);
  EXPECT_TRUE(bar.item->images.size() == 1u);
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

class AppWorker : public AppFixture {
 protected:
  // The worker's output lines in sync.log.
  std::size_t watchLines() const {
    auto log = testing_support::read_file(logPath());
    std::size_t count = 0;
    // Each search resumes one byte past the last hit, so every occurrence of "watch " is counted
    // once.
    for (std::size_t at = log.find("watch "); at != std::string::npos; at = log.find("watch ", at + 1)) ++count;
    return count;
  }
  void awaitWatchLines(std::size_t count) {
    // The log is read again on each check, so this waits for lines the worker has not written yet.
    loop.waitUntil([&] { return watchLines() >= count; });
  }
};

// The engine is run from the bundle's Helpers folder with only "watch --config <path>". A log
// created by start gets mode 0600.
TEST_F(AppWorker, StartRunsWatchWithTheConfigAndAppendsToAPrivateLog) {
  configure();
  delegate->start();
  ASSERT_TRUE(workerRunning());
  awaitWatchLines(1);
  EXPECT_EQ(calls(), std::vector<std::string>{"watch --config " + configPath().string()});
  EXPECT_EQ(testing_support::file_mode(logPath()), 0600u);
  EXPECT_EQ(delegate->engine(), bundleDir / "Contents" / "Helpers" / "verrow");
}

// The folder's mode is set to 0750 before start. Start must leave an existing support folder's
// mode alone.
TEST_F(AppWorker, AnExistingSupportFolderIsUsedUnchanged) {
  std::filesystem::create_directories(supportRoot / "Verrow");
  ::chmod((supportRoot / "Verrow").c_str(), 0750);
  configure();
  delegate->start();
  EXPECT_TRUE(workerRunning());
  EXPECT_EQ(testing_support::file_mode(supportRoot / "Verrow"), 0750u);
}

// The refusals are checked in order: no folder, paused, busy. Resuming while busy starts nothing,
// and the poll that follows releaseBusy starts the worker. A second start while running keeps the
// same worker object. The wait followed by the EXPECT shows the engine was called only once.
TEST_F(AppWorker, StartRefusesWhileRunningPausedBusyOrUnconfigured) {
  delegate->start();
  EXPECT_EQ(delegate->currentWorker(), nullptr) << "no folder";
  configure();
  delegate->togglePause();
  delegate->start();
  EXPECT_EQ(delegate->currentWorker(), nullptr) << "paused";
  holdBusy();
  delegate->togglePause();  // resuming starts nothing while busy
  delegate->start();
  EXPECT_EQ(delegate->currentWorker(), nullptr) << "busy";
  releaseBusy();  // the poll after the run starts the worker
  auto first = delegate->currentWorker();
  ASSERT_NE(first, nullptr);
  delegate->start();
  EXPECT_EQ(delegate->currentWorker(), first);
  loop.waitUntil([&] { return calls().size() == 1u; });
  EXPECT_EQ(calls().size(), 1u);
}

// The boundary is strict. A 2,000,000-byte log is kept, appended to and keeps its 0644 mode. One
// more byte makes start delete it and begin a new 0600 file.
TEST_F(AppWorker, TheLogIsDeletedAtStartOnlyWhenLargerThanTwoMillionBytes) {
  configure();
  for (std::size_t size : {2'000'000u, 2'000'001u}) {
    SCOPED_TRACE(size);
    // Mode 0644 is set so that a log start recreated can be told apart by its 0600 mode.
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

// stop returns only after the worker has exited. The second stop, once the loop is drained, finds
// no worker and changes nothing.
TEST_F(AppWorker, StopTerminatesTheWorkerAndWaitsForIt) {
  configure();
  delegate->start();
  ASSERT_TRUE(workerRunning());
  int pid = delegate->currentWorker()->processIdentifier();
  delegate->stop();
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  // Signal 0 only checks that the process exists, and an unreaped zombie still exists. Failure
  // here therefore means the process has exited and been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the worker has exited and been reaped";
  loop.drain();
  delegate->stop();
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

// After SIGKILL the app drops the worker on its own. The next poll, two seconds on, starts a new
// one. A second "watch " line shows the new worker appended to the same log instead of starting it
// afresh.
TEST_F(AppWorker, AKilledWorkerIsStartedAgainByTheNextPollWithTheSameLog) {
  configure();
  launch();
  awaitWatchLines(1);
  int first = delegate->currentWorker()->processIdentifier();
  ::kill(first, SIGKILL);
  loop.waitUntil([&] { return delegate->currentWorker() == nullptr; });
  loop.advance(2);
  ASSERT_TRUE(workerRunning());
  EXPECT_NE(delegate->currentWorker()->processIdentifier(), first);
  awaitWatchLines(2);
}

// Removing .verrow makes the fake watch fail at once. The launch and the two polls that follow
// make three attempts, each appending one "cannot create" error to the same log and each recorded
// as one call.
TEST_F(AppWorker, AnEngineThatFailsAtOnceIsStartedAgainAtEveryPoll) {
  configure();
  engine();
  std::filesystem::remove_all(syncFolder / ".verrow");  // the fake watch cannot take its lock
  std::filesystem::create_directories(syncFolder);
  launch();
  loop.waitUntil([&] { return delegate->currentWorker() == nullptr; });
  loop.advance(2);
  loop.waitUntil([&] { return delegate->currentWorker() == nullptr; });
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

// A missing engine is reported only in the status line, with no alert. The next poll fails the
// same way: the tooltip holds the full message and the status line its first 100 characters.
TEST_F(AppWorker, AStartFailureShowsOnlyInTheStatusLine) {
  configure();
  std::filesystem::remove(enginePath);
  launch();
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  EXPECT_TRUE(bar.item->statusLine().starts_with("Could not start sync: ")) << bar.item->statusLine();
  EXPECT_NE(bar.item->statusLine().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(app.alerts.empty());
  const std::string failure = bar.item->statusLine();
  loop.advance(2);
  EXPECT_EQ(bar.item->toolTips.back(), failure) << "the next poll tries again and fails again";
  EXPECT_EQ(bar.item->statusLine(), failure.substr(0, 100));
  EXPECT_TRUE(app.alerts.empty());
}

// A directory at the log path makes opening the log fail, which counts as a start failure.
TEST_F(AppWorker, ALogThatCannotBeOpenedIsAStartFailureThatStaysUntilAWorkerRuns) {
  configure();
  std::filesystem::create_directories(logPath());
  launch();
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  const std::string failure = "Could not start sync: Could not open " + logPath().string() + ": Is a directory";
  EXPECT_EQ(bar.item->statusLine(), failure);

  // The status file an earlier worker left does not hide the failure.
  writeStatus("synced", "Up to date", clock.now());
  // A fresh synced status file does not replace the failure. The icon shows the attention symbol
  // with the failure text.
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), failure.substr(0, 100));
  EXPECT_EQ(bar.item->images.back(), (platform::SymbolImage{"exclamationmark.triangle", failure}));

  // Once the directory is gone, the next poll starts a worker, and after that the status file is
  // shown again.
  std::filesystem::remove(logPath());
  loop.advance(2);
  EXPECT_TRUE(workerRunning());
  writeStatus("synced", "Up to date", clock.now());
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), "Up to date");
}

TEST_F(AppWorker, TheSupportFolderAndItsMissingParentsAreCreatedPrivate) {
  // With a folder configured, client.json already lives in the support folder; this is
  // the file manager's side of a start on a fresh support location.
  auto support = dir / "fresh" / "Application Support" / "Verrow";
  // createDirectory makes missing parents with the given mode, as the parent's 0700 shows. An
  // existing folder counts as success, and a path under a regular file fails.
  ASSERT_TRUE(fm.createDirectory(support, 0700));
  EXPECT_EQ(testing_support::file_mode(support), 0700u);
  EXPECT_EQ(testing_support::file_mode(support.parent_path()), 0700u);
  EXPECT_TRUE(fm.createDirectory(support, 0700)) << "an existing folder is success";
  testing_support::write_file(dir / "plain", "x");
  EXPECT_FALSE(fm.createDirectory(dir / "plain" / "Verrow", 0700));
}

// An app that is killed (force quit, a crash, the out-of-memory killer) leaves its worker
// running. The next run of the app ends that worker before it starts its own: one
// worker runs, the one the app tracks, and pausing stops syncing.
TEST_F(AppWorker, AWorkerLeftByAKilledAppIsEndedBeforeTheNextOneStarts) {
  launchSyncing();
  const int leftover = delegate->currentWorker()->processIdentifier();
  // The pid file holds the worker's id followed by a newline.
  EXPECT_EQ(testing_support::read_file(supportRoot / "Verrow" / "worker.pid"), std::to_string(leftover) + "\n");
  // Gone without stopping its worker, as a killed app is.
  delegate = std::make_shared<AppDelegate>(platform);
  app.setDelegate(delegate);
  launch();

  ASSERT_TRUE(workerRunning());
  const int current = delegate->currentWorker()->processIdentifier();
  EXPECT_NE(current, leftover);
  // Its lock goes with its exit; the reaping, on the old process object's thread, may
  // come a moment later.
  loop.waitUntil([&] { return ::kill(leftover, 0) != 0; });
  EXPECT_NE(::kill(leftover, 0), 0) << "the leftover worker was ended and reaped";
  // Exactly one watch is left, the tracked one, and the pid file now names it.
  loop.waitUntil([&] { return liveWatches().size() == 1u; });
  EXPECT_EQ(liveWatches(), std::vector<int>{current});
  EXPECT_EQ(testing_support::read_file(supportRoot / "Verrow" / "worker.pid"), std::to_string(current) + "\n");
  // The fake engine logs "another Verrow process" when it meets a running worker, so its absence
  // shows the leftover was gone before the new worker started.
  EXPECT_EQ(testing_support::read_file(logPath()).find("another Verrow process"), std::string::npos);

  click("Pause Syncing");
  loop.advance(4);
  EXPECT_TRUE(liveWatches().empty()) << "nothing syncs while paused";
}

// A process that the worker started outlives it for a moment and holds its log: a stop
// followed by a start right away still runs a worker, and nothing else is signalled.
TEST_F(AppWorker, AStartRightAfterAStopWaitsForWhatTheWorkerLeftHoldingItsLog) {
  configure();
  // The script echoes its pid, leaves a background "sleep 1" holding the inherited output (the
  // log) and then execs a long sleep, so the worker's pid stays the same. The background sleep
  // outlives a stop by about a second.
  testing_support::write_file(enginePath, "#!/bin/sh\necho \"watch $$\"\nsleep 1 &\nexec sleep 300\n");
  ::chmod(enginePath.c_str(), 0755);
  launch();
  loop.waitUntil([this] { return testing_support::read_file(logPath()).find("watch ") != std::string::npos; });
  ASSERT_TRUE(workerRunning());
  delegate->stop();
  delegate->start();
  // On failure the status line is printed, since a start failure shows there.
  EXPECT_TRUE(workerRunning()) << bar.item->statusLine();
}

// Only a worker that still holds its log is ended: a process that the record names but
// that holds no log, such as a `watch` started from a terminal or a process that took a
// dead worker's id, is left alone.
TEST_F(AppWorker, AProcessThatHoldsNoLogIsLeftAlone) {
  // In the first case a plain sleep holds no log, so the app's worker starts normally and logs
  // "watch ". In the second, a real watch on the same config is running, so the app's worker meets
  // it and logs "another Verrow process". In both, the named process must still be running.
  struct Case {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    std::string logged;  // what the app's worker met
  } cases[] = {
      {"an unrelated process with a dead worker's id", "/bin/sleep", {"30"}, "watch "},
      {"a watch started from a terminal", "", {"watch", "--config", ""}, "another Verrow process"},
  };
  configure();
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty program marks the terminal case. Its program and config path are filled in here
    // from the fixture's paths.
    if (c.program.empty()) {
      c.program = enginePath.string();
      c.arguments.back() = configPath().string();
    }
    testing_support::Child other(c.program, c.arguments);
    // The terminal watch has to be running before the app starts its own worker, or the lock it
    // holds would not yet be met.
    if (c.program == enginePath.string()) loop.waitUntil([&] { return !calls().empty(); });
    // Removing the log means the wait below can only match what this case's start writes.
    std::filesystem::remove(logPath());
    testing_support::write_file(supportRoot / "Verrow" / "worker.pid", std::to_string(other.pid()) + "\n");
    delegate->start();
    loop.waitUntil([&] { return testing_support::read_file(logPath()).find(c.logged) != std::string::npos; });
    EXPECT_EQ(::kill(other.pid(), 0), 0) << "still running";
    // A zero-timeout wait that returns false shows the other process has not exited.
    EXPECT_FALSE(other.wait(std::chrono::milliseconds(0)));
    delegate->stop();
    // Removing calls.log lets the next case start with no leftover call record, so its wait on
    // calls() is not met early.
    std::filesystem::remove(dir / "calls.log");
  }
}

// The worker ends while the menu is open (its end step posted, not yet run); then the
// user goes through a dialog. Whatever the dialog does, one worker runs afterwards, the
// one the app tracks, and pausing or quitting stops it.
struct EndedWorkerCase {
  std::string label;
  // The menu item clicked while the worker's end step is still pending.
  std::string item;
  // Canned engine replies, keyed by the subcommand the dialog runs.
  std::map<std::string, Reply> replies;
  // Answers queued for alerts, used in order. The test checks they are all used up.
  std::vector<TestApplication::AlertAnswer> alerts;
  std::vector<TestApplication::SaveAnswer> saves;
  // Chooses how the worker is stopped at the end, which the last checks require in either case.
  bool quits = false;  // ends with "Quit Verrow", not "Pause Syncing"
};

// gtest prints the case by its label in failure messages, instead of dumping the struct's bytes.
void PrintTo(const EndedWorkerCase& c, std::ostream* out) { *out << c.label; }

class AppEndedWorker : public AppFixture, public ::testing::WithParamInterface<EndedWorkerCase> {};

TEST_P(AppEndedWorker, OneTrackedWorkerRunsAfterTheDialogAndStopsWithPauseOrQuit) {
  const auto& c = GetParam();
  engine(c.replies);
  launchSyncing();
  ::kill(delegate->currentWorker()->processIdentifier(), SIGKILL);
  loop.awaitPosted();

  for (const auto& answer : c.alerts) app.alertAnswers.push_back(answer);
  for (const auto& answer : c.saves) app.saveAnswers.push_back(answer);
  click(c.item);
  // finishRun lets the dialog's engine run complete. The following polls and wait then give the
  // app time to start a worker.
  finishRun();
  loop.advance(4);
  loop.waitUntil([&] { return !liveWatches().empty(); });
  loop.advance(4);

  ASSERT_TRUE(workerRunning());
  // Exactly one watch runs, and it is the one the delegate tracks.
  EXPECT_EQ(liveWatches(), std::vector<int>{delegate->currentWorker()->processIdentifier()});
  EXPECT_EQ(testing_support::read_file(logPath()).find("another Verrow process"), std::string::npos);
  // All queued answers were used, so the dialog ran through every step the case scripted.
  EXPECT_TRUE(app.alertAnswers.empty() && app.saveAnswers.empty()) << "the dialog ran to its end";

  if (c.quits) {
    click("Quit Verrow");
  } else {
    click("Pause Syncing");
    loop.advance(4);
  }
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  EXPECT_TRUE(liveWatches().empty());
}

// A history reply with one version, enough for the chooser dialog to appear.
const std::string oneVersion =
    R"([["a.txt",{"revision":1,"content":{"size":0,"chunks":[]},"device":"mac","time":1700000000}]])";

// The test names come from the labels, so each label must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(
    AppDialogs, AppEndedWorker,
    ::testing::Values(
        EndedWorkerCase{"SignInAgainCancelled", "Sign In Again…", {}, {press(1)}, {}, false},
        EndedWorkerCase{"SignInAgainCancelledThenQuit", "Sign In Again…", {}, {press(1)}, {}, true},
        EndedWorkerCase{"SignedInAgain", "Sign In Again…", {{"relogin", Reply::folder("")}},
                        {type({"ann", "password"}), press(0)}, {}, false},
        EndedWorkerCase{"NoHistoryYet", "Version History…", {{"history", Reply::folder("[]")}}, {press(0)}, {},
                        false},
        EndedWorkerCase{"HistoryChooserCancelled", "Version History…", {{"history", Reply::folder(oneVersion)}},
                        {press(1)}, {}, false},
        EndedWorkerCase{"AccountDone", "Account…",
                        {{"account-info", Reply::folder(R"({"username":"ann","password_set":true})")}}, {press(1)},
                        {}, false},
        EndedWorkerCase{"CreateUserRefused", "Create User…",
                        {{"account-info", Reply::folder(R"({"admin":false})")}}, {press(0)}, {}, false},
        EndedWorkerCase{"ExportCancelled", "Export Server Connection…", {}, {}, {cancelSave()}, false},
        EndedWorkerCase{"About", "About Verrow", {}, {press(0)}, {}, true}),
    [](const ::testing::TestParamInfo<EndedWorkerCase>& info) { return info.param.label; });

}  // namespace
}  // namespace apptest

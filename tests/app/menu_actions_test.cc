// Pause, start at login, the two folders, export, About and Quit.

#include <signal.h>

#include "app_fixture.h"

namespace apptest {
namespace {

using State = platform::LoginItemService::State;

class AppMenuActions : public AppFixture {};

TEST_F(AppMenuActions, PausingStopsTheWorkerAndPausingAgainResumes) {
  // The status is written and two seconds pass, so the icon shows a real state before pausing.
  launchSyncing();
  writeStatus("synced", "Up to date", clock.now());
  loop.advance(2);
  int pid = delegate->currentWorker()->processIdentifier();
  auto images = bar.item->images.size();

  click("Pause Syncing");
  EXPECT_TRUE(delegate->isPaused());
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  // kill with signal 0 fails once the old worker process no longer exists.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(bar.item->statusLine(), "Paused");
  EXPECT_EQ(bar.item->images.size(), images) << "the icon keeps what it showed";
  EXPECT_TRUE(hasMenuItem("Resume Syncing"));
  // 200 seconds is well beyond any restart delay, and still no worker appears while paused.
  loop.advance(200);
  EXPECT_EQ(delegate->currentWorker(), nullptr) << "no restart while paused";

  // The status file is the stopped worker's, written more than 150 seconds ago: stale
  // like any other, until the new worker writes its own.
  click("Resume Syncing");
  EXPECT_FALSE(delegate->isPaused());
  EXPECT_TRUE(workerRunning());
  EXPECT_EQ(bar.item->statusLine(), "Sync needs attention — check the log");
  EXPECT_EQ(bar.item->images.back().systemSymbolName, "exclamationmark.triangle");
  EXPECT_TRUE(hasMenuItem("Pause Syncing"));
  // A fresh status file is picked up by the next two-second poll.
  writeStatus("synced", "Up to date", clock.now());
  loop.advance(2);
  EXPECT_EQ(bar.item->statusLine(), "Up to date");
}

TEST_F(AppMenuActions, StartAtLoginRegistersUnlessEnabled) {
  launch();
  struct Case {
    State before;
    std::string call;
  } cases[] = {{State::enabled, "unregister"},
               {State::notRegistered, "register"},
               {State::requiresApproval, "register"},
               {State::notFound, "register"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    loginItems.state = c.before;
    loginItems.calls.clear();
    auto menus = bar.item->menus.size();
    click("Start at Login");
    EXPECT_EQ(loginItems.calls, std::vector<std::string>{c.call});
    // The menu is rebuilt after each successful change so the check mark follows the new state.
    EXPECT_GT(bar.item->menus.size(), menus) << "refreshed";
    EXPECT_EQ(menuItem("Start at Login").checked, c.call == "register");
  }
  EXPECT_TRUE(app.alerts.empty());
}

TEST_F(AppMenuActions, AFailedLoginChangeIsReportedWithoutARefresh) {
  launch();
  // On failure the service's message is the alert text, the menu is not rebuilt and the state
  // stays notRegistered.
  loginItems.failure = "The operation couldn’t be completed.";
  app.alertAnswers.push_back(press(0));
  auto menus = bar.item->menus.size();
  click("Start at Login");
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Login setting could not be changed"});
  EXPECT_EQ(lastAlert().text, "The operation couldn’t be completed.");
  EXPECT_EQ(bar.item->menus.size(), menus);
  EXPECT_EQ(loginItems.state, State::notRegistered);
}

TEST_F(AppMenuActions, OpenSharedFolderOpensTheConfiguredFolder) {
  launch();
  // With no configured folder, both open actions do nothing.
  delegate->openFolder();
  delegate->openRecovery();
  EXPECT_TRUE(workspace.opened.empty()) << "nothing without a folder";
  configure();
  delegate->rebuildMenu();
  click("Open Shared Folder");
  EXPECT_EQ(workspace.opened, std::vector<std::filesystem::path>{syncFolder});
}

TEST_F(AppMenuActions, RecoveredLocalFilesOpensTheRecoveryFolderOrExplains) {
  configure();
  launch();
  app.alertAnswers.push_back(press(0));
  // While .verrow/recovered does not exist, the item explains instead of opening.
  click("Recovered Local Files");
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"No recovered files yet"});
  EXPECT_EQ(lastAlert().text,
            "Local files replaced or removed by sync are retained here. Each recovery folder contains the file and its original-path record.");
  EXPECT_TRUE(workspace.opened.empty());

  // Once the directory exists, the same item opens it directly.
  std::filesystem::create_directories(syncFolder / ".verrow" / "recovered");
  click("Recovered Local Files");
  EXPECT_EQ(workspace.opened, std::vector<std::filesystem::path>{syncFolder / ".verrow" / "recovered"});
}

TEST_F(AppMenuActions, ExportRunsBesideTheWorkerAndSaysNothingOnSuccess) {
  engine({{"export-profile", Reply::plain()}});
  launchSyncing();
  int pid = delegate->currentWorker()->processIdentifier();
  auto target = dir / "out" / "Office.verrow-server";
  app.saveAnswers.push_back(saveAs(target));
  click("Export Server Connection…");
  finishRun();

  ASSERT_EQ(app.savePanels.size(), 1u);
  EXPECT_EQ(app.savePanels[0].title, "Export server connection");
  // The suggested file name is AppDelegate::serverName plus ".verrow-server".
  EXPECT_EQ(app.savePanels[0].nameFieldStringValue, AppDelegate::serverName + ".verrow-server");
  EXPECT_EQ(app.savePanels[0].message,
            "This contains the server address and certificate, with no account credentials. Share it with users who need to sign in.");
  EXPECT_EQ(calls()[1], "export-profile --config " + configPath().string() + " --output " + target.string());
  EXPECT_TRUE(app.alerts.empty());
  ASSERT_TRUE(workerRunning());
  // The same pid shows that the export ran as a separate command alongside the worker.
  EXPECT_EQ(delegate->currentWorker()->processIdentifier(), pid) << "the worker was not stopped";
}

TEST_F(AppMenuActions, AFailedExportShowsTheEnginesMessageAndCancelRunsNothing) {
  engine({{"export-profile", Reply::plain("Error: output already exists\n", 1)}});
  launchSyncing();
  // A cancelled save panel runs nothing and leaves the app idle. Only the one call recorded before
  // the click exists.
  app.saveAnswers.push_back(cancelSave());
  click("Export Server Connection…");
  EXPECT_FALSE(delegate->isBusy());
  EXPECT_EQ(calls().size(), 1u);

  app.saveAnswers.push_back(saveAs(dir / "taken.verrow-server"));
  app.alertAnswers.push_back(press(0));
  click("Export Server Connection…");
  finishRun();
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Could not export"});
  EXPECT_EQ(lastAlert().text, "Error: output already exists\n");
}

// The save panel has asked whether to replace the file, and the user agreed: the engine
// writes only where nothing is, so the file stays as it was and its refusal is shown.
TEST_F(AppMenuActions, ExportOverAConfirmedFileLeavesItAndShowsTheRefusal) {
  // The arguments are export-profile, --config, the config path, --output and the target, so $5 is
  // the target path. The script refuses if it exists and otherwise writes "new".
  engine({{"export-profile",
           Reply::plain().running("[ -e \"$5\" ] && { echo \"Error: $5 already exists\"; exit 1; }; echo new > \"$5\";")}});
  launchSyncing();
  auto folder = dir / "out";
  auto target = folder / "Office.verrow-server";
  testing_support::write_file(target, "old");
  app.saveAnswers.push_back(saveAs(target));
  app.alertAnswers.push_back(press(0));
  click("Export Server Connection…");
  finishRun();

  EXPECT_EQ(commands(), std::vector<std::string>{"export-profile --config " + configPath().string() + " --output " +
                                                 target.string()});
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Could not export"});
  EXPECT_EQ(lastAlert().text, "Error: " + target.string() + " already exists\n");
  EXPECT_EQ(testing_support::read_file(target), "old");
  // Listing the folder proves that no temporary or renamed file was left next to the target.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Office.verrow-server"}) << "nothing written beside it";
}

TEST_F(AppMenuActions, AboutNamesTheLog) {
  launch();
  app.alertAnswers.push_back(press(0));
  click("About Verrow");
  // The title carries the app version, and the text ends with the log path so users can find the
  // log.
  EXPECT_EQ(lastAlert().title, "Verrow 0.2");
  EXPECT_EQ(lastAlert().text,
            "Private folder sync on your local network.\n\n"
            "Files are checked every five seconds. Both versions of conflicting edits are preserved. Server history is retained until an explicit cleanup.\n\n"
            "Symlinks, empty folders, permissions and extended attributes are not synchronised.\n\n"
            "Log: " + logPath().string());
  // Empty buttons leave the toolkit to add its single default button. The app is activated so the
  // alert comes to the front.
  EXPECT_TRUE(lastAlert().buttons.empty()) << "the toolkit's single button";
  EXPECT_GE(app.activations, 1);
}

TEST_F(AppMenuActions, QuitStopsTheWorkerAndTerminatesAtOnce) {
  launchSyncing();
  int pid = delegate->currentWorker()->processIdentifier();
  click("Quit Verrow");
  EXPECT_EQ(app.terminations, 1);
  EXPECT_EQ(app.terminateReplies, std::vector<platform::TerminateReply>{platform::TerminateReply::terminateNow});
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  // The worker is signalled and reaped before termination is answered, so the pid no longer
  // exists.
  EXPECT_NE(::kill(pid, 0), 0) << "signalled and waited for";
  // Draining the queue shows that nothing restarts the worker after Quit.
  loop.drain();
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

TEST_F(AppMenuActions, QuitDoesNotWaitForARunningCommand) {
  // This command blocks until a file named go appears, so it is still running when Quit is
  // clicked.
  engine({{"slow", Reply::plain().running("while [ ! -e \"$d/go\" ]; do sleep 0.02; done;")}});
  launch();
  bool completed = false;
  delegate->run({"slow"}, std::nullopt, [&](std::int32_t, std::string) { completed = true; });
  click("Quit Verrow");
  EXPECT_EQ(app.terminateReplies, std::vector<platform::TerminateReply>{platform::TerminateReply::terminateNow});
  // Quit answered terminateNow without waiting, and the completion has not run.
  EXPECT_FALSE(completed);
  // Creating go lets the blocked command exit, and finishRun then collects it so no child outlives
  // the test.
  testing_support::write_file(dir / "go", "");
  finishRun();
}

}  // namespace
}  // namespace apptest

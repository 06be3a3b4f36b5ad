// Setting up a Mac: the first-run choice, sign-in, pairing, re-sign-in, files opened
// with the app, and the requested device name.

#include <sys/stat.h>

#include <algorithm>

#include "app_fixture.h"

namespace apptest {
namespace {

using Type = ShownView::Type;

// Fixture for the setup flows. It writes an empty-object profile and invitation, a config.next,
// and the sync folder's .verrow folder before any test runs. Panels and opened-file tests then
// point at real files.
class AppSetup : public AppFixture {
 protected:
  AppSetup() {
    testing_support::write_file(profile, "{}");
    testing_support::write_file(invitation, "{}");
    testing_support::write_file(dir / "config.next", configJson());
    std::filesystem::create_directories(syncFolder / ".verrow");
  }
  // The credentials alert of sign-in and re-sign-in, as shown.
  void expectCredentialsAlert(const ShownAlert& shown, const std::string& title, const std::string& text) {
    EXPECT_EQ(shown.title, title);
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Sign In", "Cancel"}));
    EXPECT_EQ(shown.accessoryFrame, (platform::Rect{0, 0, 360, 100}));
    ASSERT_EQ(shown.views.size(), 2u);
    EXPECT_EQ(shown.views[0].type, Type::field);
    EXPECT_EQ(shown.views[0].placeholder, "Username");
    EXPECT_EQ(shown.views[0].frame, (platform::Rect{0, 60, 360, 28}));
    EXPECT_EQ(shown.views[1].type, Type::secureField);
    EXPECT_EQ(shown.views[1].placeholder, "Password");
    EXPECT_EQ(shown.views[1].frame, (platform::Rect{0, 10, 360, 28}));
    EXPECT_EQ(shown.firstResponder, 0u);
  }
  // The Credentials record the engine read.
  app::JsonObject credentials(const std::string& command) {
    auto document = app::parseJson(input(command));
    EXPECT_TRUE(document && document->object()) << input(command);
    return document && document->object() ? *document->object() : app::JsonObject{};
  }

  // The extension of these names matters: opened files are routed to sign-in or pairing by their
  // exact extension.
  std::filesystem::path profile = dir / "office.verrow-server";
  std::filesystem::path invitation = dir / "mac.invitation";
};

TEST_F(AppSetup, TheFirstRunChoiceLeadsToSignInPairingOrNothing) {
  launch();
  // Each case names the button pressed in the first-run alert and the panel it should open. Button
  // 0 leads to sign-in's profile panel, 1 to the pairing invitation panel, and 2 (Cancel) to no
  // panel.
  struct Case {
    platform::ModalResponse button;
    std::optional<std::string> panel;
  } cases[] = {{0, "Choose the server connection file"}, {1, "Choose this Mac’s pairing invitation"}, {2, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Cleared for each case, so the counts below refer to this case alone.
    app.alerts.clear();
    app.openPanels.clear();
    app.alertAnswers.push_back(press(c.button));
    // The panel is cancelled, so each flow stops right after its first panel. No answer is queued
    // when no panel should appear.
    if (c.panel) app.openAnswers.push_back(cancelPanel());
    click("Set Up This Mac…");
    ASSERT_EQ(app.alerts.size(), 1u);
    EXPECT_EQ(lastAlert().title, "Connect this Mac");
    EXPECT_EQ(lastAlert().text, "Sign in to your private Verrow account. Your files stay separate from other users.");
    EXPECT_EQ(lastAlert().buttons, (std::vector<std::string>{"Sign In", "Use Pairing Invitation", "Cancel"}));
    EXPECT_EQ(app.openPanels.size(), c.panel ? 1u : 0u);
    if (c.panel) {
      EXPECT_EQ(app.openPanels[0].title, *c.panel);
    }
  }
  // Each of the three clicks activates the app at least once.
  EXPECT_GE(app.activations, 3);
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppSetup, SetupDoesNothingWhenConfiguredOrBusy) {
  launch();
  // Both guards are checked in turn: busy first, then configured once busy is released. Neither
  // may show an alert.
  holdBusy();
  delegate->setup();
  releaseBusy();
  configure();
  delegate->setup();
  EXPECT_TRUE(app.alerts.empty());
}

TEST_F(AppSetup, SignInWithThePanelsAndTheFieldsStartsTheWorkerBeforeSayingSo) {
  // The login reply is configuring(), so a successful sign-in leaves a worker to start.
  engine({{"login", Reply::plain().configuring()}});
  // This host name should yield the device name "StudioMacmini2": spaces and parentheses are
  // dropped.
  host.name = "Studio Mac mini (2)";
  launch();
  // Answers are consumed in order: the profile panel, the credentials alert with typed username
  // and password, the folder panel, and then the button of the "Signed in" alert.
  app.openAnswers.push_back(choose(profile));
  app.alertAnswers.push_back(type({"Ann Example", " pass word "}));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  delegate->signIn(std::nullopt);
  finishRun();

  ASSERT_EQ(app.openPanels.size(), 2u);
  const auto& profilePanel = app.openPanels[0];
  EXPECT_EQ(profilePanel.title, "Choose the server connection file");
  EXPECT_EQ(profilePanel.message,
            "Your administrator supplies this file. It identifies your local server and contains no account password.");
  EXPECT_TRUE(profilePanel.canChooseFiles);
  EXPECT_FALSE(profilePanel.canChooseDirectories);
  EXPECT_FALSE(profilePanel.allowsMultipleSelection);
  const auto& folderPanel = app.openPanels[1];
  EXPECT_EQ(folderPanel.title, "Choose your private sync folder");
  EXPECT_EQ(folderPanel.message, "Choose a dedicated folder for this account. Each account has separate files.");
  EXPECT_FALSE(folderPanel.canChooseFiles);
  EXPECT_TRUE(folderPanel.canChooseDirectories);
  EXPECT_TRUE(folderPanel.canCreateDirectories);
  EXPECT_FALSE(folderPanel.allowsMultipleSelection);
  // The folder panel opens in the home folder.
  EXPECT_EQ(folderPanel.directoryURL, home);

  ASSERT_EQ(app.alerts.size(), 2u);
  expectCredentialsAlert(app.alerts[0], "Sign in to Verrow", "Use the account your administrator created for you.");
  EXPECT_EQ(app.alerts[1].title, "Signed in");
  EXPECT_EQ(app.alerts[1].text, "This Mac will now synchronise your private files.");
  // workerWhenShown and busyWhenShown are captured at the moment each alert appears. The
  // credentials alert appears while not busy.
  EXPECT_TRUE(app.alerts[1].workerWhenShown) << "the worker starts before the alert";
  EXPECT_FALSE(app.alerts[0].busyWhenShown);

  ASSERT_FALSE(calls().empty());
  // The login arguments come in a fixed order: --profile, --folder, then --config.
  EXPECT_EQ(calls()[0], "login --profile " + profile.string() + " --folder " + syncFolder.string() + " --config " +
                            configPath().string());
  auto record = credentials("login");
  // Exactly three members. The password keeps its surrounding spaces untrimmed.
  EXPECT_EQ(record.members.size(), 3u);
  EXPECT_EQ(*record.string("username"), "Ann Example") << "sent exactly as typed";
  EXPECT_EQ(*record.string("password"), " pass word ");
  EXPECT_EQ(*record.string("device"), "StudioMacmini2");
  EXPECT_TRUE(workerRunning());
  EXPECT_TRUE(menuItem("Open Shared Folder").isEnabled);
  EXPECT_FALSE(menuItem("Set Up This Mac…").isEnabled);
}

TEST_F(AppSetup, AFailedSignInShowsTheEnginesMessageAndStartsNoWorker) {
  // The engine's text, trailing newline included, becomes the alert text unchanged.
  engine({{"login", Reply::plain("Error: Username or password is incorrect\n", 1)}});
  launch();
  app.openAnswers.push_back(choose(profile));
  app.alertAnswers.push_back(type({"ann", "wrong"}));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  delegate->signIn(std::nullopt);
  finishRun();
  EXPECT_EQ(lastAlert().title, "Could not sign in");
  EXPECT_EQ(lastAlert().text, "Error: Username or password is incorrect\n");
  EXPECT_FALSE(lastAlert().busyWhenShown);
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  // The single call is the failed login; no watch call follows.
  EXPECT_EQ(calls().size(), 1u);
}

// Each step queues answers up to one cancel point. Afterwards both queues must be empty, which
// shows the flow asked for exactly those answers and no more.
TEST_F(AppSetup, EveryCancelOfSignInEndsItSilently) {
  launch();
  struct Step {
    std::string label;
    std::function<void()> script;
  } steps[] = {
      {"profile panel cancelled", [&] { app.openAnswers.push_back(cancelPanel()); }},
      {"profile panel without a file", [&] { app.openAnswers.push_back(okWithoutChoice()); }},
      {"credentials cancelled",
       [&] {
         app.openAnswers.push_back(choose(profile));
         // The 1 selects the alert's second button, Cancel, after typing.
         app.alertAnswers.push_back(type({"ann", "secret"}, 1));
       }},
      {"folder panel cancelled",
       [&] {
         app.openAnswers.push_back(choose(profile));
         app.alertAnswers.push_back(type({"ann", "secret"}));
         app.openAnswers.push_back(cancelPanel());
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    step.script();
    delegate->signIn(std::nullopt);
    loop.drain();
    EXPECT_TRUE(app.openAnswers.empty());
    EXPECT_TRUE(app.alertAnswers.empty());
    EXPECT_FALSE(delegate->isBusy());
  }
  EXPECT_TRUE(calls().empty());
  // No cancel, at any step, leaves a config file behind.
  EXPECT_FALSE(std::filesystem::exists(configPath()));
}

TEST_F(AppSetup, AProfileInTheBundleIsUsedAndAnOpenedFileTakesPrecedence) {
  // A profile named after serverName in the bundle's Resources folder replaces the profile panel.
  auto bundled = bundleDir / "Contents" / "Resources" / (AppDelegate::serverName + ".verrow-server");
  testing_support::write_file(bundled, "{}");
  // Login is refused, so the first pass leaves the Mac unconfigured and the second pass can run.
  engine({{"login", Reply::plain("refused\n", 1)}});
  launch();
  // The first pass gives no profile and uses the bundled one; the second gives profile, which
  // wins.
  for (auto given : {std::optional<std::filesystem::path>{}, std::optional(profile)}) {
    app.alertAnswers.push_back(type({"ann", "secret"}));
    app.openAnswers.push_back(choose(syncFolder));
    app.alertAnswers.push_back(press(0));
    delegate->signIn(given);
    finishRun();
  }
  // Only the two folder panels appeared, one per pass.
  ASSERT_EQ(app.openPanels.size(), 2u);
  EXPECT_EQ(app.openPanels[0].title, "Choose your private sync folder") << "no profile panel";
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_TRUE(calls()[0].starts_with("login --profile " + bundled.string() + " "));
  EXPECT_TRUE(calls()[1].starts_with("login --profile " + profile.string() + " "));
}

TEST_F(AppSetup, SignInRefusesWhenConfiguredOrBusy) {
  configure();
  launch();
  // Refused because configured. The Mac is then made unconfigured, but busy is held, so the second
  // signIn is refused too.
  delegate->signIn(profile);
  delegate->stop();
  std::filesystem::remove(configPath());
  holdBusy();
  delegate->signIn(profile);
  EXPECT_TRUE(app.alerts.empty());
  EXPECT_TRUE(app.openPanels.empty());
}

TEST_F(AppSetup, PairingWithTheInvitationPanelAndAFolder) {
  // The pairing flow: the invitation panel, the folder panel, then the button of "Ready to sync".
  engine({{"pair", Reply::plain().configuring()}});
  launch();
  app.openAnswers.push_back(choose(invitation));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  delegate->setupInvitation(std::nullopt);
  finishRun();

  ASSERT_EQ(app.openPanels.size(), 2u);
  EXPECT_EQ(app.openPanels[0].title, "Choose this Mac’s pairing invitation");
  EXPECT_EQ(app.openPanels[0].message,
            "Use the invitation created specifically for this Mac. It contains private access credentials.");
  EXPECT_TRUE(app.openPanels[0].canChooseFiles);
  EXPECT_FALSE(app.openPanels[0].canChooseDirectories);
  EXPECT_FALSE(app.openPanels[0].allowsMultipleSelection);
  EXPECT_EQ(app.openPanels[1].title, "Choose the folder to keep in sync");
  EXPECT_EQ(app.openPanels[1].message,
            "Choose a dedicated folder. Existing files will be uploaded; conflicting files will be kept as separate copies.");
  EXPECT_FALSE(app.openPanels[1].canChooseFiles);
  EXPECT_TRUE(app.openPanels[1].canChooseDirectories);
  EXPECT_TRUE(app.openPanels[1].canCreateDirectories);
  EXPECT_FALSE(app.openPanels[1].allowsMultipleSelection);
  EXPECT_EQ(app.openPanels[1].directoryURL, home);

  EXPECT_EQ(calls()[0], "pair --invitation " + invitation.string() + " --folder " + syncFolder.string() +
                            " --config " + configPath().string());
  // Pairing sends nothing on stdin, unlike login.
  EXPECT_EQ(input("pair"), "");
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(lastAlert().title, "Ready to sync");
  EXPECT_EQ(lastAlert().text, "This folder will synchronise whenever " + AppDelegate::serverName +
                                  " is reachable on your local network. You can enable Start at Login in the menu.");
  // The worker already runs when "Ready to sync" appears.
  EXPECT_TRUE(lastAlert().workerWhenShown);
}

TEST_F(AppSetup, AFailedPairingShowsTheEnginesMessage) {
  engine({{"pair", Reply::plain("Error: this folder is already paired\n", 1)}});
  launch();
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  // Passing the invitation skips its panel, so only the folder panel's answer is queued.
  delegate->setupInvitation(invitation);
  finishRun();
  EXPECT_EQ(app.openPanels.size(), 1u) << "the given invitation needs no panel";
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Could not pair this Mac"});
  EXPECT_EQ(lastAlert().text, "Error: this folder is already paired\n");
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

TEST_F(AppSetup, CancellingAPairingPanelRunsNothing) {
  launch();
  // The first run is cancelled at the invitation panel. The second chooses an invitation, then
  // presses OK on the folder panel without choosing.
  app.openAnswers.push_back(cancelPanel());
  delegate->setupInvitation(std::nullopt);
  app.openAnswers.push_back(choose(invitation));
  app.openAnswers.push_back(okWithoutChoice());
  delegate->setupInvitation(std::nullopt);
  loop.drain();
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(app.alerts.empty());
}

TEST_F(AppSetup, OpenedFilesGoToSignInOrPairingByTheirExactExtension) {
  // Both replies fail, so no open configures the Mac, and each later open still reaches its flow.
  engine({{"login", Reply::plain("no\n", 1)}, {"pair", Reply::plain("no\n", 1)}});
  launch();
  // An empty file list does nothing.
  delegate->application(app, {});
  EXPECT_TRUE(app.alerts.empty());

  // The capitalised extension does not exactly match the profile extension, so this file goes to
  // pairing.
  auto capitals = dir / "office.VERROW-SERVER";
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  // Of two files, only the first is used.
  delegate->application(app, {capitals, profile});
  finishRun();
  EXPECT_TRUE(calls().back().starts_with("pair --invitation " + capitals.string() + " ")) << "only the first file";

  // A file with the exact profile extension goes to sign-in: credentials, folder, then the result
  // alert.
  app.alertAnswers.push_back(type({"ann", "secret"}));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  delegate->application(app, {profile});
  finishRun();
  EXPECT_TRUE(calls().back().starts_with("login --profile " + profile.string() + " "));
}

// client.json gone while the worker runs: setting up stops that worker before the
// engine runs, and the worker that "Signed in" speaks of is a new one.
TEST_F(AppSetup, SettingUpStopsTheOldWorkerAndSignedInComesWithANewOne) {
  engine({{"login", Reply::plain().configuring()}});
  // Syncing starts first, and the old worker's pid is kept. Removing client.json and advancing two
  // ticks lets a poll see the Mac as unconfigured, which opens "Set Up This Mac…".
  launchSyncing();
  const int old = delegate->currentWorker()->processIdentifier();
  std::filesystem::remove(configPath());
  loop.advance(2);

  // Button 0 of "Connect this Mac" chooses Sign In.
  app.alertAnswers.push_back(press(0));
  app.openAnswers.push_back(choose(profile));
  app.alertAnswers.push_back(type({"ann", "password"}));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  click("Set Up This Mac…");
  finishRun();

  EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Connect this Mac", "Sign in to Verrow", "Signed in"}));
  EXPECT_TRUE(lastAlert().workerWhenShown);
  // kill with signal 0 only tests whether the process exists; non-zero means the old worker is
  // gone.
  EXPECT_NE(::kill(old, 0), 0) << "the old worker was stopped";
  ASSERT_TRUE(workerRunning());
  EXPECT_NE(delegate->currentWorker()->processIdentifier(), old);
  // Waits until exactly one watch runs, and checks that it belongs to the new worker.
  loop.waitUntil([&] { return liveWatches().size() == 1u; });
  EXPECT_EQ(liveWatches(), std::vector<int>{delegate->currentWorker()->processIdentifier()});
}

// The configured folder moved away: the Mac is still configured. Nothing looks for the
// folder on disk; the missing status file reads "Waiting to connect", the engine's own
// errors go to the log, setting up stays closed, and client.json stays the engine's.
TEST_F(AppSetup, AConfiguredFolderThatIsGoneStaysConfigured) {
  // Both replies would write a configuration. An unchanged client.json and an empty command list
  // below show that neither ran.
  engine({{"login", Reply::plain().configuring()}, {"pair", Reply::plain().configuring()}});
  launchSyncing();
  writeStatus("synced", "Up to date", clock.now());
  const std::string config = testing_support::read_file(configPath());
  delegate->stop();
  // The worker is stopped and the folder moved, then two ticks let the polls run without it.
  std::filesystem::rename(syncFolder, dir / "moved");
  loop.advance(2);

  // "Waiting to connect" comes from the status file that is missing from the moved folder, not
  // from any check on the folder.
  EXPECT_EQ(bar.item->toolTips.back(), "Waiting to connect");
  EXPECT_EQ(bar.item->images.back().systemSymbolName, "arrow.triangle.2.circlepath");
  EXPECT_FALSE(menuItem("Set Up This Mac…").isEnabled);
  EXPECT_TRUE(menuItem("Open Shared Folder").isEnabled);
  EXPECT_TRUE(menuItem("Pause Syncing").isEnabled);

  app.alerts.clear();
  // setup and signIn show nothing. Opening an invitation gives "Already paired", the only alert.
  delegate->setup();
  delegate->signIn(profile);
  app.alertAnswers.push_back(press(0));
  delegate->application(app, {dir / "laptop.invitation"});
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Already paired"});
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(testing_support::read_file(configPath()), config);
  // The support folder holds exactly these three files, so setting up added nothing.
  std::vector<std::string> support;
  for (const auto& entry : std::filesystem::directory_iterator(configPath().parent_path()))
    support.push_back(entry.path().filename());
  std::sort(support.begin(), support.end());
  EXPECT_EQ(support, (std::vector<std::string>{"client.json", "sync.log", "worker.pid"}));
  delegate->stop();
  // Puts the folder back where the fixture expects it.
  std::filesystem::rename(dir / "moved", syncFolder);
}

TEST_F(AppSetup, OnAConfiguredMacOpeningAProfileDoesNothingAndAnythingElseSaysAlreadyPaired) {
  configure();
  launch();
  // A profile opened on a configured Mac shows nothing, while an invitation says "Already paired".
  // While busy, both are ignored and the alert count stays at one.
  delegate->application(app, {profile});
  EXPECT_TRUE(app.alerts.empty());
  app.alertAnswers.push_back(press(0));
  delegate->application(app, {invitation});
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Already paired"});
  EXPECT_EQ(lastAlert().text, "This Mac is already keeping its shared folder in sync.");
  holdBusy();
  delegate->application(app, {invitation});
  delegate->application(app, {profile});
  EXPECT_EQ(app.alerts.size(), 1u) << "while busy, opening a file does nothing";
}

// Starts syncing before each test and keeps the first worker's pid, so tests can show that a new
// worker replaced it.
class AppSignInAgain : public AppSetup {
 protected:
  void SetUp() override {
    launchSyncing();
    ASSERT_TRUE(workerRunning());
    firstWorker = delegate->currentWorker()->processIdentifier();
  }
  int firstWorker = 0;
};

TEST_F(AppSignInAgain, StopsTheWorkerRunsReloginAndStartsItAfterTheAlert) {
  engine({{"relogin", Reply::folder("")}});
  // The two bytes between "B" and "ro" are dropped from the device name, which gives "BroiMac".
  host.name = "B\xC3\xBCro-iMac";
  app.alertAnswers.push_back(type({"ann", "new password"}));
  app.alertAnswers.push_back(press(0));
  click("Sign In Again…");
  finishRun();
  ASSERT_EQ(app.alerts.size(), 2u);
  expectCredentialsAlert(app.alerts[0], "Sign in again",
                         "Use the account that owns this folder. Your files and sync history will be kept.");
  // The credentials alert appears busy and with no worker: the worker is stopped before asking.
  EXPECT_TRUE(app.alerts[0].busyWhenShown);
  EXPECT_FALSE(app.alerts[0].workerWhenShown);
  EXPECT_EQ(app.alerts[1].title, "Signed in");
  EXPECT_EQ(app.alerts[1].text, "This Mac will resume synchronising the same account and folder.");
  // The new worker starts only after "Signed in" is dismissed.
  EXPECT_FALSE(app.alerts[1].workerWhenShown) << "started after the alert";
  // Index 1, because call 0 is the first worker's watch.
  EXPECT_EQ(calls()[1], "relogin --config " + configPath().string()) << "it could take the folder lock";
  auto record = credentials("relogin");
  EXPECT_EQ(*record.string("device"), "BroiMac");
  EXPECT_TRUE(workerRunning());
  EXPECT_NE(delegate->currentWorker()->processIdentifier(), firstWorker);
}

TEST_F(AppSignInAgain, AFailureAndACancelBothResumeSyncing) {
  // The engine refuses the relogin. Its message is shown, and the worker resumes either way.
  engine({{"relogin", Reply::folder("Error: This folder belongs to a different account; credentials were not changed\n", 1)}});
  app.alertAnswers.push_back(type({"bob", "password"}));
  app.alertAnswers.push_back(press(0));
  click("Sign In Again…");
  finishRun();
  EXPECT_EQ(lastAlert().title, "Could not sign in");
  EXPECT_EQ(lastAlert().text, "Error: This folder belongs to a different account; credentials were not changed\n");
  EXPECT_TRUE(workerRunning());

  auto before = delegate->currentWorker()->processIdentifier();
  // Button 1 cancels the credentials alert. Busy is cleared at once, and a new worker replaces the
  // one running before.
  app.alertAnswers.push_back(press(1));
  click("Sign In Again…");
  EXPECT_FALSE(delegate->isBusy());
  EXPECT_TRUE(workerRunning());
  EXPECT_NE(delegate->currentWorker()->processIdentifier(), before);
  // A worker stopped right after its start may not have written its call.
  loop.waitUntil([&] { return calls().size() >= 3u; });
  // Only the relogin at index 1 and a watch at the end are checked, since how many watch calls
  // come between depends on timing.
  EXPECT_EQ(calls()[1].substr(0, 7), "relogin");
  EXPECT_EQ(calls().back().substr(0, 5), "watch");
}

TEST_F(AppSignInAgain, TextThatCannotBeEncodedIsReportedWithoutRunningTheEngine) {
  // A byte in the password makes it invalid UTF-8. The check happens before any engine run: the
  // alert appears while not busy, the worker resumes, and the only later call is a watch.
  app.alertAnswers.push_back(type({"ann", "bad \xFF password"}));
  app.alertAnswers.push_back(press(0));
  click("Sign In Again…");
  EXPECT_EQ(lastAlert().title, "Could not sign in");
  EXPECT_EQ(lastAlert().text, "The text of \"password\" is not valid UTF-8 and cannot be written as JSON.");
  EXPECT_FALSE(lastAlert().busyWhenShown);
  EXPECT_FALSE(delegate->isBusy());
  EXPECT_TRUE(workerRunning());
  loop.waitUntil([&] { return calls().size() == 2u; });
  EXPECT_EQ(calls()[1].substr(0, 5), "watch");
}

// Characters that are not ASCII letters or digits are dropped, and the result is cut to 24. For
// example, 20 dashes, "abc" and 25 sevens give "abc" plus 21 sevens, since the dashes go before
// the cut. When nothing remains, or there is no name at all, "Mac" is used.
TEST(AppDeviceName, KeepsAtMost24AsciiLettersAndDigitsOfTheComputerName) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  } cases[] = {
      {"Studio Mac mini (2)", "StudioMacmini2"},
      {"B\xC3\xBCro-iMac", "BroiMac"},
      {"Bu\xCC\x88ro-iMac", "BroiMac"},  // u with a combining diaeresis is one character
      {"\xE6\x97\xA5\xE6\x9C\xAC", "Mac"},
      {"\xC3\x9C\xC3\xA9", "Mac"},
      {std::string(30, 'a'), std::string(24, 'a')},
      {std::string(20, '-') + "abc" + std::string(25, '7'), "abc" + std::string(21, '7')},
      {"", "Mac"},
      {"!!!", "Mac"},
      {std::nullopt, "Mac"},
      {"Mac\r\nBook", "MacBook"},
      {"\xFF" "ab", "ab"},
  };
  // This test builds its own delegate from test doubles rooted in a temporary folder and never
  // launches it. deviceName follows host.name as each case sets it.
  testing_support::TempDir dir;
  TestClock clock;
  TestLoop loop(clock);
  TestApplication app;
  TestStatusBar bar;
  TestWorkspace workspace;
  TestHost host;
  TestLoginItems loginItems;
  TestDateFormatter dates;
  TestSystemLog systemLog;
  platform::BackgroundQueue background;
  platform::FileManager fm(dir / "support", dir / "home");
  platform::Bundle bundle(dir / "Verrow.app", "lan.verrow.test");
  platform::Platform platform{app, loop, background, loop, clock, bar, workspace, fm, bundle, host, loginItems, dates, systemLog};
  AppDelegate controller(platform);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    // nullopt stands for a host that reports no name at all.
    host.name = c.name;
    EXPECT_EQ(controller.deviceName(), c.expected);
  }
}

}  // namespace
}  // namespace apptest

// Launch (one instance, status item, account, first menu, timer, first-run setup,
// start at login) and the status menu's items and enabling in each state.

#include <algorithm>

#include "app_fixture.h"

namespace apptest {
namespace {

using State = platform::LoginItemService::State;

struct Expected {
  // The action is nullopt for the status line, which has none.
  std::string title;
  std::optional<std::string> action;
  bool enabled;
};

// The menu without separators, as (title, action, enabled).
std::vector<Expected> items(const platform::Menu& menu) {
  std::vector<Expected> found;
  for (const auto& item : menu.items)
    if (!item.isSeparator) found.push_back({item.title, item.action, item.isEnabled});
  return found;
}

void expectMenu(const platform::Menu& menu, const std::vector<Expected>& expected) {
  auto found = items(menu);
  // The sizes are asserted first, so the indexed checks below never read past `found`.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(found[i].title, expected[i].title);
    EXPECT_EQ(found[i].action, expected[i].action);
    EXPECT_EQ(found[i].enabled, expected[i].enabled);
  }
}

// The full menu with folder-dependent items enabled as `folder` and command items as
// `commands`.
std::vector<Expected> fullMenu(const std::string& status, bool folder, bool commands, bool setUp,
                               const std::string& pause = "Pause Syncing", bool createUser = true) {
  // The status line is always disabled with no action. Start at Login, About and Quit stay enabled
  // in every state, and Set Up follows `setUp` alone.
  std::vector<Expected> menu{{status, std::nullopt, false},
                             {"Open Shared Folder", "openFolder", folder},
                             {pause, "togglePause", commands},
                             {"Version History…", "showHistory", commands},
                             {"Recovered Local Files", "openRecovery", folder},
                             {"Account…", "showAccount", commands},
                             {"Sign In Again…", "signInAgain", commands}};
  // Create User is left out entirely, not just disabled, when `createUser` is false.
  if (createUser) menu.push_back({"Create User…", "createUser", commands});
  menu.push_back({"Export Server Connection…", "exportServer", commands});
  menu.push_back({"Start at Login", "toggleLogin", true});
  menu.push_back({"Set Up This Mac…", "setupAction", setUp});
  menu.push_back({"About Verrow", "about", true});
  menu.push_back({"Quit Verrow", "quit", true});
  return menu;
}

class AppLaunch : public AppFixture {};

TEST_F(AppLaunch, FirstLaunchShowsTheSetUpMenuAndOpensSetupHalfASecondLater) {
  // The argument is ignored here because the Mac is not yet set up. The check on loginItems.calls
  // below confirms nothing was registered.
  app.launchArguments.push_back("--enable-login");
  launch();

  ASSERT_EQ(bar.lengths, std::vector<double>{platform::StatusBar::variableLength});
  ASSERT_EQ(bar.item->images.size(), 1u);
  EXPECT_EQ(bar.item->images[0], (platform::SymbolImage{"arrow.triangle.2.circlepath", "Verrow"}));
  expectMenu(bar.item->menu(), fullMenu("Verrow", false, false, true));
  // The only timer is the two-second poll. The delayed setup is scheduled some other way.
  ASSERT_EQ(loop.timerCount(), 1u);
  EXPECT_EQ(loop.timerInterval(0), 2.0);
  EXPECT_TRUE(loginItems.calls.empty()) << "a Mac that is not set up registers nothing";
  EXPECT_EQ(app.askedIdentifier, "lan.verrow.test");

  // At 0.4 s no setup has opened. The further 0.1 s reaches the 0.5 s delay, and the queued answer
  // then closes that alert.
  loop.advance(0.4);
  EXPECT_TRUE(app.alerts.empty());
  app.alertAnswers.push_back(press(2));
  loop.advance(0.1);
  ASSERT_EQ(alertTitles(), std::vector<std::string>{"Connect this Mac"});
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppLaunch, TheFirstTickComesTwoSecondsAfterLaunch) {
  configure();
  writeStatus("synced", "Up to date", clock.now());
  launch();
  // At 1.9 s the status file has not been read. The tick at exactly 2.0 s reads it and sets the
  // line and icon.
  loop.advance(1.9);
  EXPECT_EQ(bar.item->statusLine(), "Verrow");
  loop.advance(0.1);
  EXPECT_EQ(bar.item->statusLine(), "Up to date");
  EXPECT_EQ(bar.item->images.back().systemSymbolName, "checkmark.icloud");
}

TEST_F(AppLaunch, ASecondCopySaysVerrowIsRunningThenTerminatesWithoutAStatusItem) {
  configure();
  // Another running copy (pid 17) besides this process makes the launch quit.
  app.running = {17, app.pid};
  int terminationsWhenShown = -1;
  // Records the termination count at the moment the alert is shown, to prove the alert comes
  // before terminating.
  app.alertAnswers.push_back([&](platform::Alert&) {
    terminationsWhenShown = app.terminations;
    return platform::ModalResponse{0};
  });
  launch();
  ASSERT_EQ(alertTitles(), std::vector<std::string>{"Verrow is already running"});
  EXPECT_EQ(lastAlert().text, "Only one copy of Verrow runs at a time, so this one quits.");
  EXPECT_TRUE(lastAlert().buttons.empty());
  EXPECT_EQ(terminationsWhenShown, 0) << "said before quitting";
  EXPECT_EQ(app.terminations, 1);
  EXPECT_EQ(app.terminateReplies, std::vector<platform::TerminateReply>{platform::TerminateReply::terminateNow});
  // No status item, timer or worker is created on this path.
  EXPECT_TRUE(bar.lengths.empty());
  EXPECT_EQ(loop.timerCount(), 0u);
  EXPECT_EQ(delegate->currentWorker(), nullptr);
}

TEST_F(AppLaunch, EnableLoginArgumentIsRecognisedOnlyExactly) {
  struct Case {
    std::vector<std::string> arguments;
    bool registers;
  } cases[] = {
      {{"--enable-login"}, true},
      {{"--other", "--enable-login"}, true},
      {{"--enable-login=yes"}, false},
      {{"--enable-login-now"}, false},
      {{"enable-login"}, false},
      {{}, false},
  };
  configure();
  for (const auto& c : cases) {
    // The first launch argument is the executable path. "--enable-login" must match a whole
    // argument exactly, though it may appear at any later position.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    std::shared_ptr<AppDelegate> controller;
    bool workerAtRegister = true;
    // The probe wraps the test login-item service and, just before registering, records whether
    // the controller already had a worker.
    struct Probe : TestLoginItems {
      std::function<void()> before;
      platform::Status registerMainApp() override {
        before();
        return TestLoginItems::registerMainApp();
      }
    } probe;
    probe.before = [&] { workerAtRegister = controller->currentWorker() != nullptr; };
    platform::Platform p = platform;
    // Copies the fixture's platform with the probe in the login-item slot, so each case gets its
    // own controller and its own call record.
    platform::Platform withProbe{p.application, p.mainQueue, p.userInitiatedQueue, p.runLoop, p.clock,
                                 p.statusBar,   p.workspace, p.fileManager,        p.bundle,  p.host,
                                 probe,         p.dateFormatter, p.systemLog};
    controller = std::make_shared<AppDelegate>(withProbe);
    app.launchArguments = {"/Applications/Verrow.app/Contents/MacOS/Verrow"};
    app.launchArguments.insert(app.launchArguments.end(), c.arguments.begin(), c.arguments.end());
    controller->applicationDidFinishLaunching();
    EXPECT_EQ(probe.calls.size(), c.registers ? 1u : 0u);
    if (c.registers) {
      EXPECT_FALSE(workerAtRegister) << "registration comes before the worker starts";
    }
    EXPECT_NE(controller->currentWorker(), nullptr);
    // Each case stops its own controller so that workers do not pile up across cases.
    controller->stop();
  }
}

TEST_F(AppLaunch, AFailedLoginRegistrationIsOnlyLogged) {
  configure();
  loginItems.failure = "Operation not permitted";
  app.launchArguments.push_back("--enable-login");
  launch();
  // A failed registration goes only to the system log. No alert appears, and launch goes on to
  // start the worker.
  EXPECT_EQ(systemLog.messages,
            std::vector<std::string>{"Start at Login could not be enabled: Operation not permitted"});
  EXPECT_TRUE(app.alerts.empty());
  EXPECT_NE(delegate->currentWorker(), nullptr);
}

TEST_F(AppLaunch, AnUnreadableConfigLooksUnconfiguredButOpensNoSetup) {
  testing_support::write_file(configPath(), "{ not json");
  launch();
  expectMenu(bar.item->menu(), fullMenu("Verrow", false, false, true));
  // One second is past the 0.5 s setup delay, yet no setup opens for a config that exists but
  // cannot be read.
  loop.advance(1.0);
  EXPECT_TRUE(app.alerts.empty());
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  EXPECT_FALSE(delegate->knownAccount());
}

TEST_F(AppLaunch, AStatusItemWithoutAButtonGetsNoImage) {
  // With no button there is nothing to set an image on. The status line and the worker are
  // unaffected.
  bar.item->hasButton = false;
  configure();
  launch();
  EXPECT_TRUE(bar.item->images.empty());
  EXPECT_EQ(bar.item->statusLine(), "Verrow");
  EXPECT_NE(delegate->currentWorker(), nullptr);
}

class AppMenu : public AppFixture {};

TEST_F(AppMenu, ItemsAndEnablingInEachState) {
  configure();
  launch();
  expectMenu(bar.item->menu(), fullMenu("Verrow", true, true, false));

  // While busy, the status line reads "Working…", command items turn off, folder items stay on
  // while a folder is known, and Set Up is disabled.
  holdBusy();
  expectMenu(bar.item->menu(), fullMenu("Working…", true, false, false));
  releaseBusy();

  delegate->togglePause();
  // togglePause does not rebuild the menu by itself here, so the rebuild is explicit.
  delegate->rebuildMenu();
  expectMenu(bar.item->menu(), fullMenu("Verrow", true, true, false, "Resume Syncing"));

  // Removing the config turns off the folder items at the next rebuild. Set Up stays disabled
  // because the app is busy.
  std::filesystem::remove(configPath());
  holdBusy();
  expectMenu(bar.item->menu(), fullMenu("Working…", false, false, false, "Resume Syncing"));
  releaseBusy();
}

TEST_F(AppMenu, EveryItemTargetsTheControllerWithoutAKeyEquivalent) {
  configure();
  launch();
  for (const auto& item : bar.item->menu().items) {
    if (item.isSeparator) continue;
    SCOPED_TRACE(item.title);
    EXPECT_EQ(item.keyEquivalent, "");
    EXPECT_EQ(item.target.lock(), std::static_pointer_cast<platform::Responder>(delegate));
  }
  auto& menu = bar.item->menu().items;
  // The count is 13 items plus 4 separators. Create User is present because configure() gives an
  // account that is not a non-admin.
  ASSERT_EQ(menu.size(), 17u);
  for (std::size_t separator : {1u, 6u, 11u, 15u}) EXPECT_TRUE(menu[separator].isSeparator) << separator;
}

TEST_F(AppMenu, CreateUserFollowsTheAccountsAdminValue) {
  struct Case {
    std::string label;
    std::string account;  // JSON of invitation.account; empty: none
    bool present;
  } cases[] = {
      {"admin false", R"({"username":"ann","admin":false})", false},
      {"admin true", R"({"username":"ann","admin":true})", true},
      {"no admin key", R"({"username":"ann"})", true},
      {"admin a string", R"({"admin":"false"})", true},
      {"admin a number", R"({"admin":0})", true},
      {"no account", "", true},
      {"account not an object", R"("ann")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    configure(c.account);
    auto controller = std::make_shared<AppDelegate>(platform);
    controller->applicationDidFinishLaunching();
    EXPECT_EQ(hasMenuItem("Create User…"), c.present);
    controller->stop();
  }
}

TEST_F(AppMenu, StartAtLoginIsCheckedOnlyWhenEnabled) {
  launch();
  // The item is checked only for enabled, and it stays clickable in every state so the user can
  // change it.
  for (auto state : {State::enabled, State::notRegistered, State::requiresApproval, State::notFound}) {
    loginItems.state = state;
    delegate->rebuildMenu();
    EXPECT_EQ(menuItem("Start at Login").checked, state == State::enabled);
    EXPECT_TRUE(menuItem("Start at Login").isEnabled);
  }
}

TEST_F(AppMenu, TheStatusLineIsNeverEnabled) {
  launch();
  // Any text becomes the status line, even an item's own title or an empty string, and it is never
  // enabled or given an action.
  for (std::string status : {"Verrow", "Up to date", "Open Shared Folder", ""}) {
    delegate->rebuildMenu(status);
    EXPECT_EQ(bar.item->menu().items.front().title, status);
    EXPECT_FALSE(bar.item->menu().items.front().isEnabled);
    EXPECT_FALSE(bar.item->menu().items.front().action);
  }
}

TEST_F(AppMenu, EditingTheConfigFolderTakesEffectAtTheNextRebuild) {
  configure();
  launch();
  EXPECT_TRUE(menuItem("Open Shared Folder").isEnabled);
  // The config is read again at each rebuild. A non-string folder counts as no folder, which
  // disables the folder items and enables Set Up.
  testing_support::write_file(configPath(), R"({"invitation":{},"folder":7})");
  delegate->rebuildMenu();
  EXPECT_FALSE(menuItem("Open Shared Folder").isEnabled);
  EXPECT_TRUE(menuItem("Set Up This Mac…").isEnabled);
  // A config with only a string folder and no invitation still enables the folder items.
  testing_support::write_file(configPath(), R"({"folder":"/elsewhere"})");
  delegate->rebuildMenu();
  EXPECT_TRUE(menuItem("Open Shared Folder").isEnabled);
  EXPECT_EQ(delegate->folder(), std::filesystem::path("/elsewhere"));
}

TEST_F(AppMenu, LaunchTakesTheAccountFromTheInvitation) {
  // The account comes from invitation.account in the config.
  configure(R"({"id":"a1","username":"ann","display_name":"Ann","admin":true,"password_set":true})");
  launch();
  ASSERT_TRUE(delegate->knownAccount());
  EXPECT_EQ(*delegate->knownAccount()->string("username"), "ann");

  auto other = std::make_shared<AppDelegate>(platform);
  // An invitation that is not an object gives no account.
  testing_support::write_file(configPath(), R"({"invitation":[],"folder":"/x"})");
  other->applicationDidFinishLaunching();
  EXPECT_FALSE(other->knownAccount());
  other->stop();
}

}  // namespace
}  // namespace apptest

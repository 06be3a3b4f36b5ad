// The controller's launch, its derived paths, the status menu and the two small
// operations that every dialog flow uses.

#include "app_delegate.h"
#include "app_paths.h"
#include "symbols.h"

#include <algorithm>
#include <utility>

#ifndef VERROW_SERVER_NAME
#error "VERROW_SERVER_NAME must be set by the build"
#endif

// The build must define VERROW_SERVER_NAME, and compilation stops when it does not.
const std::string AppDelegate::serverName = VERROW_SERVER_NAME;

namespace {

// Only single-byte clusters pass, so a multi-byte cluster such as an accented letter is dropped,
// not mapped to ASCII.
bool asciiLetterOrDigit(const std::string& character) {
  if (character.size() != 1) return false;
  char c = character[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// fm and platform_ are references, so the Platform must outlive the controller.
AppDelegate::AppDelegate(platform::Platform& platform) : fm(platform.fileManager), platform_(platform) {}

std::filesystem::path AppDelegate::support() const { return app::supportFolder(fm.applicationSupportDirectory()); }

std::filesystem::path AppDelegate::config() const { return app::configFile(support()); }

std::filesystem::path AppDelegate::engine() const { return app::engineIn(platform_.bundle.bundleURL()); }

// client.json is read afresh on each call; a missing file, bad JSON, a root that is not an object
// or a missing or non-string "folder" all give nothing.
std::optional<std::filesystem::path> AppDelegate::folder() const {
  auto data = fm.contents(config());
  if (!data) return std::nullopt;
  auto document = app::parseJson(*data);
  if (!document || !document->object()) return std::nullopt;
  const std::string* path = document->object()->string("folder");
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

// The limit counts kept characters only: a name like "Office iMac 2" becomes "OfficeiMac2", and a
// name with no ASCII letters or digits becomes "Mac".
std::string AppDelegate::deviceName() const {
  std::string name = platform_.host.localizedName().value_or("Mac");
  std::string kept;
  std::size_t count = 0;
  for (const auto& character : platform::graphemeClusters(name)) {
    if (count == 24) break;
    if (!asciiLetterOrDigit(character)) continue;
    kept += character;
    ++count;
  }
  return kept.empty() ? "Mac" : kept;
}

void AppDelegate::applicationDidFinishLaunching() {
  auto& application = platform_.application;

  // One instance only: a second copy says so and leaves through the ordinary
  // termination path, so that a user who started it is not left guessing.
  int self = application.processIdentifier();
  // The list can include this process, so only a different pid means another copy is running.
  for (int pid : application.runningApplications(platform_.bundle.bundleIdentifier())) {
    if (pid != self) {
      alert("Verrow is already running", "Only one copy of Verrow runs at a time, so this one quits.");
      application.terminate();
      return;
    }
  }

  statusItem = platform_.statusBar.statusItem(platform::StatusBar::variableLength);
  if (auto* button = statusItem->button()) button->setImage({app::symbol::rotatingArrows, "Verrow"});

  // The account comes from the config's invitation.account; when either object is missing, account
  // stays as it was.
  if (auto data = fm.contents(config())) {
    auto document = app::parseJson(*data);
    const app::JsonObject* root = document ? document->object() : nullptr;
    if (const app::JsonObject* invitation = root ? root->object("invitation") : nullptr) {
      const app::JsonObject* found = invitation->object("account");
      account = found ? std::optional(*found) : std::nullopt;
    }
  }

  rebuildMenu("Verrow");

  // The timer and the delayed setup hold the controller weakly, so they stop acting once it is
  // gone; this needs the controller to be owned by a shared_ptr.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  timer = platform_.runLoop.scheduledTimer(2.0, true, [weak] {
    if (auto controller = weak.lock()) controller->refresh();
  });

  // With no config, setup runs half a second later and no worker is started.
  if (!fm.fileExists(config())) {
    platform_.mainQueue.asyncAfter(0.5, [weak] {
      if (auto controller = weak.lock()) controller->setup();
    });
    return;
  }

  auto arguments = application.arguments();
  // A failure to register for start at login is only logged; launch goes on.
  if (std::find(arguments.begin(), arguments.end(), "--enable-login") != arguments.end()) {
    if (auto registered = platform_.loginItems.registerMainApp(); !registered)
      platform_.systemLog.log("Start at Login could not be enabled: " +
                              registered.error().localizedDescription);
  }
  start();
}

platform::MenuItem AppDelegate::item(const std::string& title, std::optional<std::string> action,
                                     bool enabled) {
  platform::MenuItem made;
  made.title = title;
  made.action = std::move(action);
  made.keyEquivalent = "";
  // The item holds its target weakly, so the menu does not keep the controller alive.
  made.target = weak_from_this();
  made.isEnabled = enabled;
  return made;
}

void AppDelegate::rebuildMenu(const std::string& status) {
  // Each item looks the folder up afresh, so an edited client.json shows at once.
  auto configured = [this] { return folder().has_value(); };
  platform::Menu menu;
  menu.addItem(item(status, std::nullopt, false));
  menu.addItem(platform::MenuItem::separator());
  menu.addItem(item("Open Shared Folder", "openFolder", configured()));
  menu.addItem(item(paused ? "Resume Syncing" : "Pause Syncing", "togglePause", configured() && !busy));
  menu.addItem(item("Version History…", "showHistory", configured() && !busy));
  menu.addItem(item("Recovered Local Files", "openRecovery", configured()));
  menu.addItem(platform::MenuItem::separator());
  menu.addItem(item("Account…", "showAccount", configured() && !busy));
  menu.addItem(item("Sign In Again…", "signInAgain", configured() && !busy));
  const bool* admin = account ? account->boolean("admin") : nullptr;
  // Create User is hidden only when the account is known and its admin flag is explicitly false;
  // an unknown account or a missing flag still shows it.
  if (!(admin && !*admin)) menu.addItem(item("Create User…", "createUser", configured() && !busy));
  menu.addItem(item("Export Server Connection…", "exportServer", configured() && !busy));
  menu.addItem(platform::MenuItem::separator());
  auto login = item("Start at Login", "toggleLogin");
  // The check mark reflects the login item's state when the menu is built, not later changes.
  login.checked = platform_.loginItems.status() == platform::LoginItemService::State::enabled;
  menu.addItem(std::move(login));
  // Setup is offered only when no folder is configured and nothing is busy.
  menu.addItem(item("Set Up This Mac…", "setupAction", !configured() && !busy));
  menu.addItem(item("About Verrow", "about"));
  menu.addItem(platform::MenuItem::separator());
  menu.addItem(item("Quit Verrow", "quit"));
  if (statusItem) statusItem->setMenu(std::move(menu));
}

void AppDelegate::bringToFront() { platform_.application.activate(true); }

void AppDelegate::alert(const std::string& title, const std::string& text) {
  bringToFront();
  platform::Alert shown;
  shown.messageText = title;
  shown.informativeText = text;
  platform_.application.runModal(shown);
}

void AppDelegate::perform(std::string_view action) {
  static const std::pair<std::string_view, void (AppDelegate::*)()> actions[] = {
      {"openFolder", &AppDelegate::openFolder},     {"togglePause", &AppDelegate::togglePause},
      {"showHistory", &AppDelegate::showHistory},   {"openRecovery", &AppDelegate::openRecovery},
      {"showAccount", &AppDelegate::showAccount},   {"signInAgain", &AppDelegate::signInAgain},
      {"createUser", &AppDelegate::createUser},     {"exportServer", &AppDelegate::exportServer},
      {"toggleLogin", &AppDelegate::toggleLogin},   {"setupAction", &AppDelegate::setupAction},
      {"about", &AppDelegate::about},               {"quit", &AppDelegate::quit},
  };
  // A name not in the table does nothing.
  for (const auto& [name, method] : actions) {
    if (name == action) {
      (this->*method)();
      return;
    }
  }
}

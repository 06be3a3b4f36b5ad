// Connecting a Mac: the first-run choice, sign-in, pairing, re-sign-in and files
// opened with the app. The engine does the work; these flows gather inputs and report.

#include <memory>
#include <utility>

#include "app_delegate.h"
#include "app_paths.h"

// Menu entry point; setup's own checks decide whether anything is shown.
void AppDelegate::setupAction() { setup(); }

void AppDelegate::setup() {
  // Nothing is shown once a folder is configured, or while busy is set by a command or flow.
  if (folder() || busy) return;
  bringToFront();
  platform::Alert choice;
  choice.messageText = "Connect this Mac";
  choice.informativeText = "Sign in to your private Verrow account. Your files stay separate from other users.";
  choice.buttons = {"Sign In", "Use Pairing Invitation", "Cancel"};
  // Response 0 is Sign In and 1 is the pairing invitation; Cancel or any other response does
  // nothing.
  switch (platform_.application.runModal(choice)) {
    case 0: signIn(std::nullopt); break;
    case 1: setupInvitation(std::nullopt); break;
    default: break;
  }
}

std::optional<std::pair<std::string, std::string>> AppDelegate::askCredentials(const std::string& title,
                                                                              const std::string& text) {
  using Kind = platform::TextField::Kind;
  // The form returns values in field order, so index 0 is the username and index 1 the password.
  // The username field sits above, at y 60 in the 100-point view.
  auto typed = form(title, text, {"Sign In", "Cancel"}, 360, 100,
                    {{Kind::plain, {0, 60, 360, 28}, "Username", ""},
                     {Kind::secure, {0, 10, 360, 28}, "Password", ""}});
  if (!typed) return std::nullopt;
  return std::pair{(*typed)[0], (*typed)[1]};
}

// Fails with a description when any of the three values is not valid UTF-8; finishFlow then shows
// that error and never runs the engine.
std::expected<std::string, std::string> AppDelegate::credentialsRecord(
    const std::pair<std::string, std::string>& fields) {
  return app::encodeJsonObject({{"username", fields.first}, {"password", fields.second}, {"device", deviceName()}});
}

void AppDelegate::signIn(std::optional<std::filesystem::path> file) {
  if (folder() || busy) return;
  bringToFront();

  // The profile comes from the opened file, else a bundled profile named after serverName, else
  // the user's choice. Cancelling here or at any later step returns with the worker and busy
  // untouched.
  std::optional<std::filesystem::path> profile = std::move(file);
  if (!profile) profile = platform_.bundle.url(serverName, app::profileExtension);
  if (!profile) profile = chooseFile("Choose the server connection file",
                                     "Your administrator supplies this file. It identifies your local server and "
                                     "contains no account password.");
  if (!profile) return;

  auto credentials = askCredentials("Sign in to Verrow", "Use the account your administrator created for you.");
  if (!credentials) return;
  auto chosen = chooseFolder("Choose your private sync folder",
                             "Choose a dedicated folder for this account. Each account has separate files.");
  if (!chosen) return;

  // With resumesWorker false, finishFlow stops the worker before login and starts it again only
  // when login succeeds.
  finishFlow({"login", "--profile", profile->string(), "--folder", chosen->string(), "--config", config().string()},
             credentialsRecord(*credentials),
             {"Signed in", "This Mac will now synchronise your private files.", "Could not sign in", false});
}

// Folder mode picks a directory, may create one, and starts in the home folder; file mode picks
// one file. Only the first URL is returned.
std::optional<std::filesystem::path> AppDelegate::choose(const std::string& title, const std::string& message,
                                                         bool folder) {
  platform::OpenPanel panel;
  panel.title = title;
  panel.message = message;
  panel.canChooseFiles = !folder;
  panel.canChooseDirectories = folder;
  panel.canCreateDirectories = folder;
  panel.allowsMultipleSelection = false;
  if (folder) panel.directoryURL = fm.homeDirectoryForCurrentUser();
  if (platform_.application.runModal(panel) != platform::PanelResponse::ok || panel.urls.empty())
    return std::nullopt;
  return panel.urls.front();
}

std::optional<std::filesystem::path> AppDelegate::chooseFile(const std::string& title, const std::string& message) {
  return choose(title, message, false);
}

std::optional<std::filesystem::path> AppDelegate::chooseFolder(const std::string& title, const std::string& message) {
  return choose(title, message, true);
}

void AppDelegate::setupInvitation(std::optional<std::filesystem::path> file) {
  if (busy) return;
  // Unlike signIn, an existing folder is reported to the user rather than silently ignored.
  if (folder()) return alert("Already paired", "This Mac is already keeping its shared folder in sync.");
  bringToFront();

  std::optional<std::filesystem::path> invitation = std::move(file);
  if (!invitation) invitation = chooseFile("Choose this Mac’s pairing invitation",
                                           "Use the invitation created specifically for this Mac. It contains "
                                           "private access credentials.");
  if (!invitation) return;
  auto chosen = chooseFolder("Choose the folder to keep in sync",
                             "Choose a dedicated folder. Existing files will be uploaded; conflicting files will "
                             "be kept as separate copies.");
  if (!chosen) return;

  // Pairing passes no input record on standard input.
  finishFlow({"pair", "--invitation", invitation->string(), "--folder", chosen->string(), "--config", config().string()},
             std::nullopt,
             {"Ready to sync",
              "This folder will synchronise whenever " + serverName +
                  " is reachable on your local network. You can enable Start at Login in the menu.",
              "Could not pair this Mac", false});
}

void AppDelegate::signInAgain() {
  // The worker is stopped and busy is set before the prompt, so cancelling must go through
  // abandonFlow, which clears busy and starts the worker.
  stop();
  busy = true;
  bringToFront();
  auto credentials = askCredentials("Sign in again",
                                    "Use the account that owns this folder. Your files and sync history will be kept.");
  if (!credentials) return abandonFlow();
  // With resumesWorker true, the worker stays stopped during relogin and is started again after
  // success, after failure, and when the record cannot be encoded.
  finishFlow({"relogin", "--config", config().string()}, credentialsRecord(*credentials),
             {"Signed in", "This Mac will resume synchronising the same account and folder.", "Could not sign in", true});
}

void AppDelegate::application(platform::Application&, const std::vector<std::filesystem::path>& urls) {
  // Only the first opened file is used.
  if (urls.empty()) return;
  const auto& file = urls.front();
  // extension() includes the dot, so "office.verrow-server" gives ".verrow-server". The comparison
  // is case-sensitive, and every other file is treated as a pairing invitation.
  if (file.extension() == std::string(".") + app::profileExtension) {
    signIn(file);
  } else {
    setupInvitation(file);
  }
}

// The small actions behind the status menu, and the answer to a termination request.

#include "app_delegate.h"
#include "app_paths.h"

void AppDelegate::togglePause() {
  paused = !paused;
  if (paused) {
    stop();
  } else {
    start();
  }
  refresh();
}

void AppDelegate::toggleLogin() {
  auto& loginItems = platform_.loginItems;
  auto changed = loginItems.status() == platform::LoginItemService::State::enabled ? loginItems.unregisterMainApp()
                                                                                   : loginItems.registerMainApp();
  if (!changed) return alert("Login setting could not be changed", changed.error().localizedDescription);
  refresh();
}

void AppDelegate::openFolder() {
  if (auto configured = folder()) platform_.workspace.open(*configured);
}

void AppDelegate::openRecovery() {
  auto configured = folder();
  if (!configured) return;
  auto recovered = app::recoveryFolder(*configured);
  if (fm.fileExists(recovered)) {
    platform_.workspace.open(recovered);
    return;
  }
  alert("No recovered files yet",
        "Local files replaced or removed by sync are retained here. Each recovery folder contains the file and its original-path record.");
}

void AppDelegate::exportServer() {
  platform::SavePanel panel;
  panel.title = "Export server connection";
  panel.nameFieldStringValue = serverName + "." + app::profileExtension;
  panel.message = "This contains the server address and certificate, with no account credentials. Share it with users who need to sign in.";
  bringToFront();
  if (platform_.application.runModal(panel) != platform::PanelResponse::ok || !panel.url) return;
  // export-profile opens no folder and takes no lock, so the worker keeps running. The
  // engine writes only where nothing is: a file the user agreed to replace stays as it
  // was, and the engine's refusal is shown.
  run({"export-profile", "--config", config().string(), "--output", panel.url->string()}, std::nullopt,
      [this](std::int32_t status, std::string text) {
        if (status != 0) alert("Could not export", text);
      });
}

void AppDelegate::about() {
  alert("Verrow 0.2",
        "Private folder sync on your local network.\n\n"
        "Files are checked every five seconds. Both versions of conflicting edits are preserved. Server history is retained until an explicit cleanup.\n\n"
        "Symlinks, empty folders, permissions and extended attributes are not synchronised.\n\n"
        "Log: " + app::logFile(support()).string());
}

void AppDelegate::quit() { platform_.application.terminate(); }

platform::TerminateReply AppDelegate::applicationShouldTerminate(platform::Application&) {
  // A one-shot command that may still run is neither stopped nor waited for.
  stop();
  return platform::TerminateReply::terminateNow;
}

// The small actions behind the status menu, and the answer to a termination request.

#include <cstdio>
#include <random>

#include "app_delegate.h"
#include "app_paths.h"

namespace {

// 128 random bits as 32 hexadecimal digits.
std::string randomToken() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    token += part;
  }
  return token;
}

}  // namespace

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
  const std::filesystem::path chosen = *panel.url;
  // The engine writes only where nothing is, so a file the user agreed to replace is
  // written beside it and renamed over it.
  const bool replacing = fm.fileExists(chosen);
  const std::filesystem::path output = replacing ? app::besideTemporary(chosen, randomToken()) : chosen;
  // export-profile opens no folder and takes no lock, so the worker keeps running.
  run({"export-profile", "--config", config().string(), "--output", output.string()}, std::nullopt,
      [this, replacing, chosen, output](std::int32_t status, std::string text) {
        if (status != 0) {
          if (replacing) (void)fm.removeItem(output);
          return alert("Could not export", text);
        }
        if (!replacing) return;
        if (auto replaced = fm.replaceItem(chosen, output); !replaced) {
          (void)fm.removeItem(output);
          alert("Could not export", replaced.error().localizedDescription);
        }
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

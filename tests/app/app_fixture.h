#pragma once
// A controller on the test platform, in a temporary world: a bundle whose engine is a
// fake shell script, an Application Support folder, a home folder and a sync folder.
// The fake engine records every call in calls.log, keeps each command's standard input
// in in.<command>, prints out.<command> and exits with the status it was given. Its
// `watch` and every folder command take the folder lock the way the real engine does,
// so a folder command fails while a worker runs. Its `hold`, which it does not record, waits until released.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_delegate.h"
#include "support/temp_dir.h"
#include "test_platform.h"

namespace apptest {

struct Reply {
  std::string output;
  int status = 0;
  bool folderCommand = true;  // takes the folder lock first
  bool writesConfig = false;  // installs config.next as client.json where none is (login, pair)
  std::string script;         // shell code run before standard input is read

  // A command that opens the folder (and so takes its lock).
  static Reply folder(std::string output, int status = 0) {
    Reply r;
    r.output = std::move(output);
    r.status = status;
    return r;
  }
  // A command that opens no folder.
  static Reply plain(std::string output = "", int status = 0) {
    Reply r = folder(std::move(output), status);
    r.folderCommand = false;
    return r;
  }
  Reply running(std::string code) && {
    script = std::move(code);
    return std::move(*this);
  }
  Reply configuring() && {
    writesConfig = true;
    return std::move(*this);
  }
};

class AppFixture : public ::testing::Test {
 protected:
  AppFixture();
  ~AppFixture() override;

  std::filesystem::path configPath() const;
  std::filesystem::path logPath() const;

  // client.json naming the sync folder, with `account` (JSON text) as the invitation's
  // account when given; makes the folder and its state directory.
  void configure(const std::string& account = "");
  std::string configJson(const std::string& account = "") const;
  void writeStatus(const std::string& state, const std::string& message, double updatedAt);
  // Installs the fake engine with these replies (the `watch` reply is built in).
  void engine(const std::map<std::string, Reply>& replies = {});
  // Each engine call's arguments, one line per call.
  std::vector<std::string> calls() const;
  // The calls other than `watch`: the one-shot commands.
  std::vector<std::string> commands() const;
  // What the engine read on standard input for `command`.
  std::string input(const std::string& command) const;

  void launch();
  // A configured Mac after launch, its worker holding the folder lock.
  void launchSyncing(const std::string& account = "");
  // Waits until the engine run in progress has delivered its result.
  void finishRun();
  // Holds the controller busy with an engine run that waits, until releaseBusy.
  void holdBusy();
  void releaseBusy();
  // The status menu's item with that title; fails the test when there is none.
  const platform::MenuItem& menuItem(const std::string& title) const;
  bool hasMenuItem(const std::string& title) const;
  // Chooses the menu item, which must be enabled.
  void click(const std::string& title);
  const ShownAlert& lastAlert() const { return app.alerts.back(); }
  std::vector<std::string> alertTitles() const;
  // The running worker's process is alive.
  bool workerRunning() const;
  // The process ids of every fake `watch` that still runs, tracked by the app or not.
  std::vector<int> liveWatches() const;

  testing_support::TempDir dir;
  std::filesystem::path bundleDir;
  // Where the app runs the engine from: a folder of its own in the bundle.
  std::filesystem::path enginePath;
  std::filesystem::path home;
  std::filesystem::path supportRoot;
  std::filesystem::path syncFolder;

  TestClock clock;
  TestLoop loop{clock};
  TestApplication app;
  TestStatusBar bar;
  TestWorkspace workspace;
  TestHost host;
  TestLoginItems loginItems;
  TestDateFormatter dates;
  TestSystemLog systemLog;
  platform::BackgroundQueue background;
  platform::FileManager fm;
  platform::Bundle bundle;
  platform::Platform platform;
  std::shared_ptr<AppDelegate> delegate;
};

}  // namespace apptest

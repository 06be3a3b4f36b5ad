// The app against a real `verrow serve` on 127.0.0.1, with the engine that the build
// copies into Verrow.app: set up by sign-in through the first-run dialogs, the worker
// bringing in a file that another folder of the same account committed, and the icon
// of the poll that follows.

#include <algorithm>
#include <chrono>

#include "app_fixture.h"
#include "support/server.h"

namespace apptest {
namespace {

using testing_support::account_password;
using testing_support::read_file;
using testing_support::verrow_ok;

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class AppEndToEnd : public AppFixture {
 protected:
  AppEndToEnd() {
    // The fixture's bundle runs the built engine in place of the fake one.
    std::filesystem::remove(enginePath);
    std::filesystem::create_symlink(std::filesystem::path(VERROW_APP_BUNDLE) / "Contents" / "Helpers" / "verrow",
                                    enginePath);
    server.add_account("ann");
    verrow_ok({"server-profile", "--data", server.root().string(), "--output", profile.string()});
    server.start();
    // The engine stamps status.json with the wall clock, so the polls run on it too.
    clock.now_ = wallClock();
  }
  // The worker goes before the server does.
  ~AppEndToEnd() override { delegate->stop(); }

  // Runs the main queue and the polls that have come due on the wall clock until `done`
  // holds; false after a minute.
  bool pollUntil(const std::function<bool()>& done) {
    return testing_support::eventually(
        [&] {
          loop.advance(std::max(0.0, wallClock() - clock.now()));
          return done();
        },
        std::chrono::minutes(1));
  }
  std::string diagnosis() const {
    return "status line: " + bar.item->statusLine() + "\nsync.log:\n" + read_file(logPath());
  }

  testing_support::Server server{dir / "server"};
  std::filesystem::path profile = dir / "office.verrow-server";
};

TEST_F(AppEndToEnd, SignInThenTheWorkerSyncsAFileFromAnotherFolderAndTheIconShowsSynced) {
  // Another folder of the account, signed in with the same profile.
  auto other = dir / "other";
  auto otherConfig = dir / "other-support" / "client.json";
  testing_support::RunOptions credentials;
  credentials.input = R"({"username":"ann","password":")" + account_password + R"(","device":"OtherMac"})";
  verrow_ok({"login", "--profile", profile.string(), "--folder", other.string(), "--config", otherConfig.string()},
            credentials);

  // The first-run choice, the profile, the credentials and the folder, then the report.
  app.alertAnswers.push_back(press(0));
  app.openAnswers.push_back(choose(profile));
  app.alertAnswers.push_back(type({"ann", account_password}));
  app.openAnswers.push_back(choose(syncFolder));
  app.alertAnswers.push_back(press(0));
  launch();
  loop.advance(0.5);
  finishRun();
  ASSERT_EQ(alertTitles(), (std::vector<std::string>{"Connect this Mac", "Sign in to Verrow", "Signed in"}))
      << lastAlert().text;
  ASSERT_TRUE(workerRunning()) << diagnosis();
  EXPECT_TRUE(menuItem("Open Shared Folder").isEnabled);
  const int worker = delegate->currentWorker()->processIdentifier();

  testing_support::write_file(other / "notes.txt", "from the other folder\n");
  verrow_ok({"sync", "--config", otherConfig.string()});

  ASSERT_TRUE(pollUntil([&] { return read_file(syncFolder / "notes.txt") == "from the other folder\n"; }))
      << diagnosis();
  // A poll after the file came in: the worker's pass ends with the folder up to date.
  const auto seen = bar.item->images.size();
  const platform::SymbolImage synced{"checkmark.icloud", "Up to date"};
  ASSERT_TRUE(pollUntil([&] { return bar.item->images.size() > seen && bar.item->images.back() == synced; }))
      << diagnosis();
  EXPECT_EQ(bar.item->toolTips.back(), "Up to date");
  EXPECT_EQ(bar.item->statusLine(), "Up to date");
  ASSERT_TRUE(workerRunning());
  EXPECT_EQ(delegate->currentWorker()->processIdentifier(), worker) << "the one worker kept syncing";
}

// The engine writes the profile only where nothing is: a new file is written without a
// word, and an existing one (which the save panel asked about) stays as it was while the
// engine's refusal is shown.
TEST_F(AppEndToEnd, ExportWritesANewFileAndLeavesAnExistingOneWithTheEnginesRefusal) {
  testing_support::RunOptions credentials;
  credentials.input = R"({"username":"ann","password":")" + account_password + R"(","device":"Studio"})";
  verrow_ok({"login", "--profile", profile.string(), "--folder", syncFolder.string(), "--config",
             configPath().string()},
            credentials);
  launch();
  ASSERT_TRUE(workerRunning()) << diagnosis();

  auto fresh = dir / "exports" / "Office.verrow-server";
  std::filesystem::create_directories(fresh.parent_path());
  app.saveAnswers.push_back(saveAs(fresh));
  click("Export Server Connection…");
  finishRun();
  EXPECT_TRUE(app.alerts.empty()) << lastAlert().text;
  EXPECT_FALSE(read_file(fresh).empty());

  auto existing = dir / "exports" / "Taken.verrow-server";
  testing_support::write_file(existing, "old");
  app.saveAnswers.push_back(saveAs(existing));
  app.alertAnswers.push_back(press(0));
  click("Export Server Connection…");
  finishRun();
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"Could not export"});
  EXPECT_TRUE(lastAlert().text.starts_with("Error: ")) << lastAlert().text;
  EXPECT_EQ(read_file(existing), "old");
  EXPECT_TRUE(workerRunning()) << "export runs beside the worker";
}

}  // namespace
}  // namespace apptest

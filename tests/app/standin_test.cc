// The Linux stand-in: the bundle the build lays out, the terminal app itself run as a
// process, the one-instance check, and the autostart entry for start at login.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_delegate.h"
#include "standin.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

const std::filesystem::path builtBundle = VERROW_APP_BUNDLE;

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(AppBundle, TheAppAndTheEngineLieSideBySide) {
  auto app = builtBundle / "Contents" / "MacOS" / "Verrow";
  auto engine = builtBundle / "Contents" / "MacOS" / "verrow";
  EXPECT_EQ(::access(app.c_str(), X_OK), 0);
  EXPECT_EQ(::access(engine.c_str(), X_OK), 0);
  EXPECT_EQ(read_file(engine), read_file(VERROW_BIN)) << "the bundled engine is the built one";
  EXPECT_TRUE(std::filesystem::is_directory(builtBundle / "Contents" / "Resources"));

  platform::Bundle bundle(builtBundle, "lan.verrow.test");
  EXPECT_EQ(bundle.bundleURL() / "Contents" / "MacOS" / "verrow", engine);
}

// A copy of the built app in a bundle of its own, with a fake engine, and an
// environment that puts every folder of the stand-in under one temporary folder.
class AppStandIn : public ::testing::Test {
 protected:
  AppStandIn() {
    auto macos = dir / "Verrow.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(builtBundle / "Contents" / "MacOS" / "Verrow", executable);
    write_file(macos / "verrow",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$*\" >> '" + (dir / "calls.log").string() + "'\n"
               "[ \"$1\" = watch ] && { echo $$ > '" + (dir / "watch.pid").string() + "'; exec sleep 300; }\n"
               "exit 1\n");
    ::chmod((macos / "verrow").c_str(), 0755);
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    std::filesystem::create_directories(dir / "home");
    options.env = {{"HOME", (dir / "home").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_RUNTIME_DIR", (dir / "run").string()},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    ::mkfifo(input.c_str(), 0600);
  }

  void configure() {
    std::filesystem::create_directories(dir / "sync" / ".verrow");
    write_file(dir / "data" / "Verrow" / "client.json",
               R"({"invitation":{"protocol":1},"folder":")" + (dir / "sync").string() + R"(","interval_seconds":5})");
  }

  // Starts the app reading its standard input from the FIFO, which the test then feeds.
  std::unique_ptr<testing_support::Child> start() {
    auto child = std::make_unique<testing_support::Child>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" < \"$1\"", executable.string(), input.string()}, options);
    feed = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    return child;
  }

  void type(const std::string& text) { ASSERT_EQ(::write(feed, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

  ~AppStandIn() override {
    if (feed >= 0) ::close(feed);
  }

  testing_support::TempDir dir;
  std::filesystem::path executable = dir / "Verrow.app" / "Contents" / "MacOS" / "Verrow";
  std::filesystem::path input = dir / "input";
  testing_support::RunOptions options;
  int feed = -1;
};

TEST_F(AppStandIn, ShowsTheMenuOnAKeyAndQuitStopsTheWorker) {
  configure();
  auto child = start();
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "watch.pid").empty(); }));
  int worker = std::stoi(read_file(dir / "watch.pid"));
  type("\n11\n");
  ::close(feed);
  feed = -1;
  auto result = child->wait(std::chrono::seconds(60));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0);
  EXPECT_NE(result->out.find("Verrow icon: arrow.triangle.2.circlepath\n"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("Verrow: Verrow\n"), std::string::npos);
  EXPECT_NE(result->out.find(" 11  Quit Verrow\n"), std::string::npos);
  EXPECT_NE(::kill(worker, 0), 0) << "the worker was stopped before the app ended";
  EXPECT_EQ(read_file(dir / "calls.log"),
            "watch --config " + (dir / "data" / "Verrow" / "client.json").string() + "\n");
  EXPECT_EQ(testing_support::file_mode(dir / "data" / "Verrow" / "sync.log"), 0600u);
}

TEST_F(AppStandIn, ASecondCopyEndsAtOnce) {
  auto first = start();
  auto lock = dir / "run" / ("lan.verrow.Verrow-" + std::to_string(::getuid()) + ".lock");
  ASSERT_TRUE(eventually([&] { return !read_file(lock).empty(); }));
  options.input = "";
  auto second = testing_support::run(executable.string(), {}, options);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.find("Verrow: "), std::string::npos) << "no status item: " << second.out;
  EXPECT_EQ(read_file(lock), std::to_string(first->pid())) << "the first copy still holds the lock";
}

TEST(AppAutostart, RegistersTheAppAsAnXdgAutostartEntry) {
  testing_support::TempDir dir;
  auto entry = dir / "autostart" / "lan.verrow.Verrow.desktop";
  standin::AutostartEntry login(entry, "/opt/My Apps/a$b\"c%d\\e/Verrow");
  using State = platform::LoginItemService::State;
  EXPECT_EQ(login.status(), State::notRegistered);
  ASSERT_TRUE(login.registerMainApp());
  EXPECT_EQ(login.status(), State::enabled);
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Verrow\n"
            "Comment=Private folder sync on your local network\n"
            "Exec=\"/opt/My Apps/a\\\\$b\\\\\"c%%d\\\\\\\\e/Verrow\"\n"
            "Terminal=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(login.unregisterMainApp());
  EXPECT_EQ(login.status(), State::notRegistered);
  auto again = login.unregisterMainApp();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().localizedDescription, "Could not remove " + entry.string() + ": No such file or directory");
}

TEST(AppStandInDates, UsesTheShortStyles) {
  standin::DateFormatter dates;
  auto text = dates.shortDateAndTime(1700000000);
  EXPECT_NE(text.find("23"), std::string::npos) << text;
  EXPECT_NE(text, dates.shortDateAndTime(1700000000 + 86400 * 40));
}

}  // namespace

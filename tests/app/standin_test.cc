// The Linux stand-in: the bundle the build lays out, the terminal app itself run as a
// process (its menu, termination signals, the one-instance check), and the autostart
// entry for start at login.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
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

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(AppBundle, TheEngineHasAFolderOfItsOwnSoTheBundleFitsACaseInsensitiveVolume) {
  auto app = builtBundle / "Contents" / "MacOS" / "Verrow";
  auto engine = builtBundle / "Contents" / "Helpers" / "verrow";
  EXPECT_EQ(::access(app.c_str(), X_OK), 0);
  EXPECT_EQ(::access(engine.c_str(), X_OK), 0);
  EXPECT_EQ(read_file(engine), read_file(VERROW_BIN)) << "the bundled engine is the built one";
  EXPECT_TRUE(std::filesystem::is_directory(builtBundle / "Contents" / "Resources"));

  // No two names in one folder of the bundle that a case-insensitive volume takes for one.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(builtBundle)) {
    if (!entry.is_directory()) continue;
    std::vector<std::string> names;
    for (const auto& inside : std::filesystem::directory_iterator(entry.path()))
      names.push_back(lowercase(inside.path().filename().string()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << entry.path();
  }
}

// A copy of the built app in a bundle of its own, with a fake engine, and an
// environment that puts every folder of the stand-in under one temporary folder.
class AppStandIn : public ::testing::Test {
 protected:
  AppStandIn() {
    auto helpers = dir / "Verrow.app" / "Contents" / "Helpers";
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::create_directories(helpers);
    std::filesystem::copy_file(builtBundle / "Contents" / "MacOS" / "Verrow", executable);
    write_file(helpers / "verrow",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$*\" >> '" + (dir / "calls.log").string() + "'\n"
               "[ \"$1\" = watch ] && { echo $$ >> '" + (dir / "watches").string() + "'; echo $$ > '" +
                   (dir / "watch.pid").string() + "'; exec sleep 300; }\n"
               "exit 1\n");
    ::chmod((helpers / "verrow").c_str(), 0755);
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

  // The same, with its standard output going to `output`, which the test reads as it grows.
  std::unique_ptr<testing_support::Child> startPrintingTo(const std::filesystem::path& output) {
    auto child = std::make_unique<testing_support::Child>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" < \"$1\" > \"$2\"", executable.string(), input.string(),
                                            output.string()},
        options);
    feed = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    return child;
  }

  void stop(testing_support::Child& child) {
    child.signal(SIGTERM);
    auto result = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->err;
    ::close(feed);
    feed = -1;
  }

  // The fake workers that run, whoever started them; one that has ended is not counted,
  // reaped or not.
  std::vector<int> runningWatches() const {
    std::vector<int> running;
    std::istringstream pids(read_file(dir / "watches"));
    for (int pid; pids >> pid;) {
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      auto state = stat.rfind(") ");
      if (state != std::string::npos && stat[state + 2] != 'Z') running.push_back(pid);
    }
    return running;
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

// A file argument that names no file the app can find is reported, and the app starts:
// an empty one, and a relative one whose working folder has gone.
TEST_F(AppStandIn, AFileArgumentThatCannotBeResolvedIsReportedAndTheAppStarts) {
  struct Case {
    std::string label;
    std::string script;  // run by sh with the app as $0 and the FIFO as $1
    std::string said;
  } cases[] = {
      {"empty", "exec \"$0\" '' < \"$1\"", "Verrow cannot open \"\": Invalid argument"},
      {"relative, working folder gone",
       "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" mac.invitation < \"$1\"",
       "Verrow cannot open \"mac.invitation\": No such file or directory"},
  };
  options.cwd = dir.path().string();
  configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir / "watch.pid");
    testing_support::Child child("/bin/sh", {"-c", c.script, executable.string(), input.string()}, options);
    feed = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(eventually([&] { return !read_file(dir / "watch.pid").empty(); }));
    child.signal(SIGTERM);
    auto result = child.wait(std::chrono::seconds(60));
    ::close(feed);
    feed = -1;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->err;
    EXPECT_NE(result->out.find("Verrow runs in this terminal."), std::string::npos) << result->out;
    EXPECT_NE(result->out.find(c.said + "\n"), std::string::npos) << result->out;
    EXPECT_EQ(result->out.find("Already paired"), std::string::npos) << "nothing was handed to the app";
  }
}

// Every termination signal takes the app's own way out: the worker is stopped and
// waited for, as "Quit Verrow" does, so it does not go on holding the folder's lock.
TEST_F(AppStandIn, TerminationSignalsStopTheWorkerBeforeTheAppEnds) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    configure();
    std::filesystem::remove(dir / "watch.pid");
    auto child = start();
    ASSERT_TRUE(eventually([&] { return !read_file(dir / "watch.pid").empty(); }));
    int worker = std::stoi(read_file(dir / "watch.pid"));
    child->signal(signal);
    auto result = child->wait(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->err;
    EXPECT_NE(::kill(worker, 0), 0) << "the worker was stopped before the app ended";
    ::close(feed);
    feed = -1;
  }
}

// Reads what the app wrote to the terminal until `needle` has come; false after a minute.
bool readUntil(int terminal, const std::string& needle, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(AppStandIn, ASignalAtAPasswordPromptPutsTheTerminalsEchoBack) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  const std::string terminal = ::ptsname(master);
  int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  configure();
  testing_support::Child child("/bin/sh", {"-c", "exec \"$0\" < \"$1\" > \"$1\"", executable.string(), terminal},
                               options);
  std::string seen;
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "watch.pid").empty(); }));
  // Enter for the menu, item 6 "Sign In Again…", a username, then the password prompt.
  const std::string keys = "\n6\nann\n";
  ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ASSERT_TRUE(readUntil(master, "Password: ", seen)) << seen;
  termios settings{};
  ASSERT_EQ(::tcgetattr(slave, &settings), 0);
  ASSERT_EQ(settings.c_lflag & ECHO, 0u) << "the password prompt hides what is typed";

  child.signal(SIGTERM);
  auto result = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0) << result->err;
  ASSERT_EQ(::tcgetattr(slave, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u) << "the echo is back";
  EXPECT_NE(::kill(std::stoi(read_file(dir / "watch.pid")), 0), 0) << "no worker left running";
  EXPECT_EQ(read_file(dir / "calls.log").find("relogin"), std::string::npos) << "the prompt ran nothing";
  ::close(slave);
  ::close(master);
}

// The lock lives in the support folder, which every copy of the user's finds whatever
// its environment: a copy started without XDG_RUNTIME_DIR (after su, in some ssh
// sessions) meets the one started with it, and the other way round.
TEST_F(AppStandIn, ASecondCopySaysVerrowIsRunningAndThatTheFileWasNotHandedOver) {
  const std::string runtime = options.env.at("XDG_RUNTIME_DIR");
  for (bool firstHasRuntimeDir : {true, false}) {
    SCOPED_TRACE(firstHasRuntimeDir ? "second copy without XDG_RUNTIME_DIR" : "first copy without it");
    auto withRuntimeDir = [&](bool set) {
      options.env.erase("XDG_RUNTIME_DIR");
      options.unset_env.clear();
      if (set) {
        options.env["XDG_RUNTIME_DIR"] = runtime;
      } else {
        options.unset_env = {"XDG_RUNTIME_DIR"};
      }
    };
    configure();
    withRuntimeDir(firstHasRuntimeDir);
    auto first = start();
    auto lock = dir / "data" / "Verrow" / "lan.verrow.Verrow.lock";
    ASSERT_TRUE(eventually([&] { return read_file(lock) == std::to_string(first->pid()); }));
    EXPECT_EQ(testing_support::file_mode(lock), 0600u);

    withRuntimeDir(!firstHasRuntimeDir);
    auto secondOptions = options;
    secondOptions.input = "";
    auto invitation = dir / "laptop.invitation";
    auto second = testing_support::run(executable.string(), {invitation.string()}, secondOptions);
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.out.find("== Verrow is already running ==\n"
                              "Only one copy of Verrow runs at a time, so this one quits.\n"),
              std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find(invitation.string() + " was not handed over to the Verrow that is running.\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("Verrow: "), std::string::npos) << "no status item: " << second.out;
    EXPECT_EQ(second.out.find("Press Enter for its menu"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(lock), std::to_string(first->pid())) << "the first copy still holds the lock";
    EXPECT_EQ(runningWatches().size(), 1u);
    stop(*first);
  }
}

// A lock file that the app cannot trust is not used: whoever holds it cannot make the
// app quit at every launch.
TEST_F(AppStandIn, ALockFileThatIsALinkOrSomeoneElsesIsRefused) {
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const std::filesystem::path& lock, const std::filesystem::path& held)> plant;
  } cases[] = {
      {"a symbolic link to a held lock", false,
       [](const auto& lock, const auto& held) { std::filesystem::create_symlink(held, lock); }},
      {"a held lock of another user", true,
       [](const auto& lock, const auto& held) {
         std::filesystem::rename(held, lock);
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    auto lock = dir / "data" / "Verrow" / "lan.verrow.Verrow.lock";
    auto held = dir / "held.lock";
    write_file(held, "1");
    int holder = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    configure();
    c.plant(lock, held);
    std::filesystem::remove(dir / "watch.pid");

    auto child = start();
    ASSERT_TRUE(eventually([&] { return !read_file(dir / "watch.pid").empty(); })) << "the app runs";
    child->signal(SIGTERM);
    auto result = child->wait(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    EXPECT_NE(result->out.find("Verrow cannot tell whether another copy runs: " + lock.string()), std::string::npos)
        << result->out;
    EXPECT_NE(result->out.find("Verrow: Verrow\n"), std::string::npos) << result->out;
    ::close(holder);
    ::close(feed);
    feed = -1;
    std::filesystem::remove(lock);
    std::filesystem::remove(held);
  }
}

// A killed app (force quit, a crash, the out-of-memory killer) leaves its worker running
// with no parent; the next launch ends it before it starts its own, so that one worker
// runs and pausing stops syncing.
TEST_F(AppStandIn, AWorkerLeftByAKilledAppIsEndedAtTheNextLaunch) {
  configure();
  auto killed = start();
  ASSERT_TRUE(eventually([&] { return runningWatches().size() == 1u; }));
  const int leftover = runningWatches().front();
  killed->signal(SIGKILL);
  ASSERT_TRUE(killed->wait(std::chrono::seconds(60)));
  ::close(feed);
  feed = -1;
  EXPECT_EQ(runningWatches(), std::vector<int>{leftover}) << "the worker outlived its app";

  auto output = dir / "out.txt";
  auto relaunched = startPrintingTo(output);
  ASSERT_TRUE(eventually([&] {
    auto running = runningWatches();
    return running.size() == 1u && running.front() != leftover;
  }));
  const int current = runningWatches().front();
  EXPECT_EQ(read_file(dir / "data" / "Verrow" / "worker.pid"), std::to_string(current) + "\n");

  type("\n2\n");  // the menu, then "Pause Syncing"
  ASSERT_TRUE(eventually([&] { return read_file(output).find("Verrow: Paused\n") != std::string::npos; }));
  EXPECT_TRUE(runningWatches().empty());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // more than one poll
  EXPECT_TRUE(runningWatches().empty()) << "nothing syncs while paused";
  stop(*relaunched);
}

// A file name may hold control characters; the terminal shows them escaped, in the
// status line and in the menu, and never acts on them.
TEST_F(AppStandIn, ControlCharactersArePrintedEscaped) {
  configure();
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  write_file(dir / "sync" / ".verrow" / "status.json",
             R"({"state":"waiting","message":"Waiting / needs attention: a\u001b[31mred\nline\u009b.txt","updated_at":)" +
                 std::to_string(now) + "}");
  auto output = dir / "out.txt";
  auto child = startPrintingTo(output);
  const std::string shown = "Waiting / needs attention: a\\x1b[31mred\\nline\\u009b.txt";
  ASSERT_TRUE(eventually([&] { return read_file(output).find("Verrow: " + shown + "\n") != std::string::npos; }))
      << read_file(output);
  type("\n\n");  // the menu, closed again
  ASSERT_TRUE(eventually([&] { return read_file(output).find("     " + shown + "\n") != std::string::npos; }))
      << read_file(output);
  stop(*child);
  const std::string printed = read_file(output);
  EXPECT_EQ(printed.find('\x1b'), std::string::npos);
  EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(printed.find("red\nline"), std::string::npos);
  EXPECT_EQ(printed.find("Verrow tooltip: "), std::string::npos) << "the whole text is the status line";
}

// With the engine missing every poll fails to start a worker: the failure's whole text
// shows first, then its 100-character cut with the whole text as the tooltip, once each,
// however many polls follow.
TEST_F(AppStandIn, TheStatusIsPrintedWhenWhatItShowsChanges) {
  configure();
  std::filesystem::remove(dir / "Verrow.app" / "Contents" / "Helpers" / "verrow");
  auto output = dir / "out.txt";
  auto child = startPrintingTo(output);
  ASSERT_TRUE(eventually([&] { return read_file(output).find("Verrow tooltip: ") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // two more polls
  stop(*child);

  std::vector<std::string> status, tooltips, icons;
  std::istringstream lines(read_file(output));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Verrow: ")) status.push_back(line.substr(8));
    if (line.starts_with("Verrow tooltip: ")) tooltips.push_back(line.substr(16));
    if (line.starts_with("Verrow icon: ")) icons.push_back(line.substr(13));
  }
  const std::string failure = "Could not start sync: Could not launch " +
                              (dir / "Verrow.app" / "Contents" / "Helpers" / "verrow").string() +
                              ": No such file or directory";
  ASSERT_GT(failure.size(), 100u);
  EXPECT_EQ(status, (std::vector<std::string>{failure, failure.substr(0, 100)}));
  EXPECT_EQ(tooltips, std::vector<std::string>{failure});
  EXPECT_EQ(icons, (std::vector<std::string>{"arrow.triangle.2.circlepath", "exclamationmark.triangle"}));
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

#pragma once
// The Linux stand-in for the platform layer: the app runs in a terminal. It prints the
// status line and icon changes, shows the menu when Enter is pressed and runs the
// chosen item, asks alerts and panels as prompts (secure fields without echo), keeps
// the support folder in the user's data directory, registers start at login as an XDG
// autostart entry, opens folders with xdg-open when it is installed and logs to syslog.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace standin {

// SIGTERM, SIGHUP and SIGINT as a request to terminate: the handler only writes a byte
// to a pipe, whose reading end stays readable from the first signal on; the event loop
// and the prompts act on it. One per process; the handlers stay for its life.
class TerminationSignals {
 public:
  TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
  int descriptor() const { return read_; }
  // Takes the signals' bytes out of the pipe, so that it is not readable until the next.
  void clear();

 private:
  int read_ = -1;
};

// Line-based terminal input and output on the standard streams.
class Terminal {
 public:
  explicit Terminal(const TerminationSignals& signals) : signals_(signals) {}
  // The text with every control character (C0, DEL, C1) and every byte that is not
  // well-formed UTF-8 written as an escape (\n, \x1b, \u009b), so that no text from a
  // file name or the engine can move the cursor or restyle the terminal.
  static std::string escaped(std::string_view text);
  // One line, escaped.
  void print(const std::string& line);
  // Text of several lines, each escaped.
  void printText(const std::string& text);
  // One line without its newline; absent at the end of input, and once a termination
  // signal has come (the terminal's echo then back as it was). Secure input is not echoed.
  std::optional<std::string> readLine(const std::string& prompt, bool secure = false);
  // A yes/no question; the end of input and anything but "y" or "yes" is no.
  bool confirm(const std::string& question);

 private:
  const TerminationSignals& signals_;
};

// The main queue, the main run loop's timers and the event loop that serves them and
// the terminal's input.
class EventLoop : public platform::MainQueue, public platform::RunLoop {
 public:
  EventLoop();
  ~EventLoop() override;

  void async(std::function<void()> work) override;
  void asyncAfter(double seconds, std::function<void()> work) override;
  std::shared_ptr<platform::Timer> scheduledTimer(double interval, bool repeats,
                                                  std::function<void()> block) override;

  // Serves queued work and timers forever; `onInput` runs when standard input can be
  // read, and returns false once the input has ended; `onTermination` runs when a
  // termination signal has come.
  [[noreturn]] void run(const std::function<bool()>& onInput, TerminationSignals& signals,
                        const std::function<void()>& onTermination);

 private:
  using Instant = std::chrono::steady_clock::time_point;
  struct Delayed {
    Instant due;
    std::function<void()> work;
  };
  struct ScheduledTimer;

  void wake();
  void runDueWork();

  std::mutex mutex_;
  std::deque<std::function<void()>> ready_;
  std::vector<Delayed> delayed_;
  std::vector<std::shared_ptr<ScheduledTimer>> timers_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

// The status item: prints the icon, the status line and the tooltip (where it says more
// than the status line) when they have changed, after the main queue's step that changed
// them; keeps the current menu.
class StatusBar : public platform::StatusBar {
 public:
  StatusBar(Terminal& terminal, platform::MainQueue& mainQueue) : terminal_(terminal), mainQueue_(mainQueue) {}
  std::shared_ptr<platform::StatusItem> statusItem(double length) override;
  // The menu last installed, if any.
  const platform::Menu* currentMenu() const;
  // Prints what has changed at once, before a prompt takes the terminal.
  void show();

 private:
  class Item;
  Terminal& terminal_;
  platform::MainQueue& mainQueue_;
  std::shared_ptr<Item> item_;
};

// The file that tells a running copy from a second one, kept in a folder that only
// this user can write (made with mode 0700 when missing). It is never opened through a
// symbolic link, nor used when someone else owns it. The running copy holds it locked
// for its life and keeps its process id in it.
class InstanceLock {
 public:
  explicit InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The process ids of the running copies, `self` included (0 for a copy that has not
  // written its id yet); takes the lock when no other copy holds it. An error when the
  // lock cannot be used.
  platform::Result<std::vector<int>> runningCopies(int self);

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
};

class Application : public platform::Application {
 public:
  // `lockFolder` holds the one-instance lock, named after the bundle identifier.
  Application(Terminal& terminal, EventLoop& loop, StatusBar& statusBar, TerminationSignals& signals,
              std::vector<std::string> arguments, std::filesystem::path lockFolder);

  void setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) override;
  void setActivationPolicy(platform::ActivationPolicy policy) override;
  void run() override;
  void activate(bool ignoringOtherApps) override;
  void terminate() override;
  platform::ModalResponse runModal(platform::Alert& alert) override;
  platform::PanelResponse runModal(platform::OpenPanel& panel) override;
  platform::PanelResponse runModal(platform::SavePanel& panel) override;
  std::vector<int> runningApplications(const std::string& bundleIdentifier) override;
  int processIdentifier() override;
  std::vector<std::string> arguments() override;

 private:
  void showMenu();

  Terminal& terminal_;
  EventLoop& loop_;
  StatusBar& statusBar_;
  TerminationSignals& signals_;
  std::vector<std::string> arguments_;
  // Files opened with the app, until they are handed to the delegate after launch.
  std::vector<std::filesystem::path> openedFiles_;
  // What is said of file arguments that name no file that can be found.
  std::vector<std::string> unresolvedFiles_;
  std::filesystem::path lockFolder_;
  std::unique_ptr<InstanceLock> instanceLock_;
  std::weak_ptr<platform::ApplicationDelegate> delegate_;
};

class SystemClock : public platform::Clock {
 public:
  double now() override;
};

// Opens locations with xdg-open, or names them when it is not installed.
class Workspace : public platform::Workspace {
 public:
  explicit Workspace(Terminal& terminal) : terminal_(terminal) {}
  bool open(const std::filesystem::path& url) override;

 private:
  Terminal& terminal_;
};

class Host : public platform::Host {
 public:
  std::optional<std::string> localizedName() override;
};

// Start at login as an XDG autostart entry that runs `executable`.
class AutostartEntry : public platform::LoginItemService {
 public:
  AutostartEntry(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  State status() override;
  platform::Status registerMainApp() override;
  platform::Status unregisterMainApp() override;

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// Short date and time styles of the user's locale and time zone.
class DateFormatter : public platform::DateFormatter {
 public:
  std::string shortDateAndTime(double secondsSince1970) override;
};

class SystemLog : public platform::SystemLog {
 public:
  SystemLog();
  void log(const std::string& message) override;
};

// Every part of the stand-in, placed from the environment: the support folder under
// $XDG_DATA_HOME (or ~/.local/share), with the one-instance lock in it, the autostart
// entry under $XDG_CONFIG_HOME (or ~/.config), and the bundle around the running
// executable (…/Verrow.app/Contents/MacOS/Verrow).
class System {
 public:
  System(int argc, char** argv);
  platform::Platform platform();

 private:
  std::filesystem::path executable_;
  TerminationSignals signals_;
  Terminal terminal_;
  EventLoop loop_;
  StatusBar statusBar_;
  Application application_;
  platform::BackgroundQueue background_;
  SystemClock clock_;
  Workspace workspace_;
  platform::FileManager fileManager_;
  platform::Bundle bundle_;
  Host host_;
  AutostartEntry loginItems_;
  DateFormatter dateFormatter_;
  SystemLog systemLog_;
};

}  // namespace standin

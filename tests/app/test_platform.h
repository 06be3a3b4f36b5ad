#pragma once
// The test implementation of the app's platform layer: scripted answers for alerts and
// panels (each shown one recorded as it was shown), the status item's icons and menus
// recorded as built, a controllable clock that drives the timer and the delays, and a
// main queue that the test drains. Files, processes and the background queue are the
// real ones, so the controller runs real (fake-engine) child processes.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace apptest {

class TestClock : public platform::Clock {
 public:
  double now() override { return now_; }
  double now_ = 1'700'000'000.0;
};

// The main queue and the run loop's timers, on the test clock.
class TestLoop : public platform::MainQueue, public platform::RunLoop {
 public:
  explicit TestLoop(TestClock& clock) : clock_(clock) {}

  void async(std::function<void()> work) override;
  void asyncAfter(double seconds, std::function<void()> work) override;
  std::shared_ptr<platform::Timer> scheduledTimer(double interval, bool repeats,
                                                  std::function<void()> block) override;

  // Runs queued work, also work queued meanwhile, until none is left.
  void drain();
  // Runs queued work as it comes until `done` holds; fails the test after a minute.
  void waitUntil(const std::function<bool()>& done);
  // Waits until work has been posted, without running it; fails the test after a minute.
  void awaitPosted();
  // Moves the clock on, firing timers and delayed work as their times come, in order.
  void advance(double seconds);
  std::size_t timerCount() const { return timers_.size(); }
  double timerInterval(std::size_t i) const { return timers_[i]->interval; }

 private:
  struct TestTimer : platform::Timer {
    double interval = 0;
    bool repeats = false;
    double next = 0;
    std::function<void()> block;
    double timeInterval() const override { return interval; }
  };
  struct Delayed {
    double due;
    std::function<void()> work;
  };
  bool runOne();

  TestClock& clock_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> ready_;
  std::vector<Delayed> delayed_;
  std::vector<std::shared_ptr<TestTimer>> timers_;
};

// One view of an alert's accessory, as it was when the alert was shown.
struct ShownView {
  enum class Type { field, secureField, label, popUp } type;
  platform::Rect frame;
  std::optional<std::string> placeholder;
  std::string text;                  // initial text, or the label
  std::vector<std::string> items;    // pop-up items
  std::size_t selected = 0;          // pop-up selection
  bool pullsDown = false;
};

struct ShownAlert {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  std::optional<platform::Rect> accessoryFrame;
  std::vector<ShownView> views;              // the accessory (or its subviews) in order
  std::optional<std::size_t> firstResponder;  // index into views
  bool busyWhenShown = false;
  bool workerWhenShown = false;
};

class TestApplication : public platform::Application {
 public:
  using AlertAnswer = std::function<platform::ModalResponse(platform::Alert&)>;
  using OpenAnswer = std::function<platform::PanelResponse(platform::OpenPanel&)>;
  using SaveAnswer = std::function<platform::PanelResponse(platform::SavePanel&)>;

  void setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) override { delegate_ = delegate; }
  void setActivationPolicy(platform::ActivationPolicy) override {}
  void run() override {}
  void activate(bool ignoringOtherApps) override {
    if (ignoringOtherApps) ++activations;
  }
  void terminate() override;
  platform::ModalResponse runModal(platform::Alert& alert) override;
  platform::PanelResponse runModal(platform::OpenPanel& panel) override;
  platform::PanelResponse runModal(platform::SavePanel& panel) override;
  std::vector<int> runningApplications(const std::string& bundleIdentifier) override {
    askedIdentifier = bundleIdentifier;
    return running;
  }
  int processIdentifier() override { return pid; }
  std::vector<std::string> arguments() override { return launchArguments; }

  // The script: answers taken in order; a dialog without one fails the test.
  std::deque<AlertAnswer> alertAnswers;
  std::deque<OpenAnswer> openAnswers;
  std::deque<SaveAnswer> saveAnswers;
  // What was shown.
  std::vector<ShownAlert> alerts;
  std::vector<platform::OpenPanel> openPanels;
  std::vector<platform::SavePanel> savePanels;
  int activations = 0;
  int terminations = 0;
  std::vector<platform::TerminateReply> terminateReplies;
  // Called when an alert is shown, to note the controller's state in it.
  std::function<void(ShownAlert&)> probe;

  int pid = 4242;
  std::vector<int> running{4242};
  std::string askedIdentifier;
  std::vector<std::string> launchArguments{"/Applications/Verrow.app/Contents/MacOS/Verrow"};

 private:
  std::weak_ptr<platform::ApplicationDelegate> delegate_;
};

// Answers.
TestApplication::AlertAnswer press(platform::ModalResponse button);
// Types `texts` into the editable fields, in order, then presses `button`.
TestApplication::AlertAnswer type(std::vector<std::string> texts, platform::ModalResponse button = 0);
// Selects pop-up item `item`, then presses `button`.
TestApplication::AlertAnswer select(std::size_t item, platform::ModalResponse button = 0);
TestApplication::OpenAnswer choose(std::filesystem::path path);
TestApplication::OpenAnswer cancelPanel();
// OK without a selection.
TestApplication::OpenAnswer okWithoutChoice();
TestApplication::SaveAnswer saveAs(std::filesystem::path path);
TestApplication::SaveAnswer cancelSave();

class TestStatusItem : public platform::StatusItem, public platform::StatusBarButton {
 public:
  platform::StatusBarButton* button() override { return hasButton ? this : nullptr; }
  void setMenu(platform::Menu menu) override { menus.push_back(std::move(menu)); }
  void setImage(platform::SymbolImage image) override { images.push_back(std::move(image)); }
  void setToolTip(std::string toolTip) override { toolTips.push_back(std::move(toolTip)); }

  const platform::Menu& menu() const { return menus.back(); }
  std::string statusLine() const { return menus.empty() ? "" : menus.back().items.front().title; }

  bool hasButton = true;
  std::vector<platform::Menu> menus;
  std::vector<platform::SymbolImage> images;
  std::vector<std::string> toolTips;
};

class TestStatusBar : public platform::StatusBar {
 public:
  std::shared_ptr<platform::StatusItem> statusItem(double length) override {
    lengths.push_back(length);
    return item;
  }
  std::shared_ptr<TestStatusItem> item = std::make_shared<TestStatusItem>();
  std::vector<double> lengths;
};

class TestWorkspace : public platform::Workspace {
 public:
  bool open(const std::filesystem::path& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::filesystem::path> opened;
};

class TestHost : public platform::Host {
 public:
  std::optional<std::string> localizedName() override { return name; }
  std::optional<std::string> name = "Studio";
};

class TestLoginItems : public platform::LoginItemService {
 public:
  State status() override { return state; }
  platform::Status registerMainApp() override;
  platform::Status unregisterMainApp() override;

  State state = State::notRegistered;
  std::optional<std::string> failure;  // the next change fails with this description
  std::vector<std::string> calls;
};

class TestDateFormatter : public platform::DateFormatter {
 public:
  std::string shortDateAndTime(double secondsSince1970) override;
};

class TestSystemLog : public platform::SystemLog {
 public:
  void log(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

}  // namespace apptest

#pragma once
// The app's platform layer: exactly the toolkit, Foundation, Dispatch and
// ServiceManagement facilities that the controller uses, under the names of what
// they stand for. The controller sees nothing else of the system.
//
// Two kinds of parts:
// - interfaces (Application, MainQueue, RunLoop, Clock, StatusBar, Workspace, Host,
//   LoginItemService, DateFormatter, SystemLog): the user interface, the event loop and
//   system services; implemented by the terminal stand-in and by the tests;
// - concrete classes over POSIX (FileManager, FileHandle, Pipe, Process, Bundle,
//   BackgroundQueue) and the text functions over ICU: the same real behaviour for the
//   stand-in and the tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// A failure of a platform call, with the text the user may be shown.
struct Error {
  std::string localizedDescription;
};
template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// ---------------------------------------------------------------- views and alerts

// A rectangle in a view's coordinates; y grows upward.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A plain container view.
class View {
 public:
  explicit View(Rect frame = {}) : frame(frame) {}
  virtual ~View() = default;
  void addSubview(std::shared_ptr<View> view) { subviews.push_back(std::move(view)); }

  Rect frame;
  std::vector<std::shared_ptr<View>> subviews;
};

// An editable text field (plain or secure, i.e. masked) or a static label.
class TextField : public View {
 public:
  enum class Kind { plain, secure, label };
  TextField(Kind kind, Rect frame) : View(frame), kind(kind) {}

  Kind kind;
  std::optional<std::string> placeholderString;
  std::string stringValue;  // the initial text; after a modal run, what the user typed
};

// A button that shows a menu of choices; one of them is selected.
class PopUpButton : public View {
 public:
  explicit PopUpButton(Rect frame, bool pullsDown = false) : View(frame), pullsDown(pullsDown) {}

  bool pullsDown;
  std::vector<std::string> itemTitles;
  std::size_t indexOfSelectedItem = 0;  // after a modal run, the user's choice
};

// A modal alert. Buttons are shown in order, the first is the default one; an alert
// without buttons shows the toolkit's single OK button.
struct Alert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  std::shared_ptr<View> accessoryView;          // may be null
  std::shared_ptr<View> initialFirstResponder;  // the view with the keyboard focus first
};
// Which button ended an alert: 0 for the first (or the single OK button).
using ModalResponse = std::size_t;

// The answer of an open or save panel.
enum class PanelResponse { ok, cancel };

struct OpenPanel {
  std::string title;
  std::string message;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool canCreateDirectories = false;
  bool allowsMultipleSelection = false;
  std::optional<std::filesystem::path> directoryURL;  // where the panel opens
  std::vector<std::filesystem::path> urls;             // the choice, after OK
};

struct SavePanel {
  std::string title;
  std::string message;
  std::string nameFieldStringValue;  // the proposed file name
  std::optional<std::filesystem::path> url;  // the chosen location, after OK
};

// ---------------------------------------------------------------- status item and menu

// Receives the actions of menu items, by name.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void perform(std::string_view action) = 0;
};

struct MenuItem {
  std::string title;
  std::optional<std::string> action;  // none: the item does nothing
  std::string keyEquivalent;
  std::weak_ptr<Responder> target;
  bool isEnabled = true;
  bool checked = false;  // shows a check mark
  bool isSeparator = false;

  static MenuItem separator() {
    MenuItem item;
    item.isSeparator = true;
    item.isEnabled = false;
    return item;
  }
};

struct Menu {
  std::vector<MenuItem> items;
  void addItem(MenuItem item) { items.push_back(std::move(item)); }
};

// An image named after a system symbol.
struct SymbolImage {
  std::string systemSymbolName;
  std::string accessibilityDescription;
  bool operator==(const SymbolImage&) const = default;
};

class StatusBarButton {
 public:
  virtual ~StatusBarButton() = default;
  virtual void setImage(SymbolImage image) = 0;
  virtual void setToolTip(std::string toolTip) = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The item's button; null when the item has none.
  virtual StatusBarButton* button() = 0;
  // Replaces the item's menu.
  virtual void setMenu(Menu menu) = 0;
};

class StatusBar {
 public:
  static constexpr double variableLength = -1;
  virtual ~StatusBar() = default;
  virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;
};

// ---------------------------------------------------------------- application

enum class ActivationPolicy { regular, accessory };
enum class TerminateReply { terminateCancel, terminateNow };

class Application;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // After launch, before the first event.
  virtual void applicationDidFinishLaunching() = 0;
  // Asked by Application::terminate before the process ends.
  virtual TerminateReply applicationShouldTerminate(Application& application) = 0;
  // Files opened with the app.
  virtual void application(Application& application, const std::vector<std::filesystem::path>& urls) = 0;
};

// The shared application: its delegate and event loop, activation, termination,
// application-modal sessions, and what the process knows of itself.
class Application {
 public:
  virtual ~Application() = default;
  virtual void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  // Runs the event loop; calls the delegate's applicationDidFinishLaunching first.
  virtual void run() = 0;
  // Brings the app to the front.
  virtual void activate(bool ignoringOtherApps) = 0;
  // The ordinary termination path: asks the delegate, and ends the process when it
  // answers terminateNow.
  virtual void terminate() = 0;
  // Application-modal sessions: each returns when the user has answered.
  virtual ModalResponse runModal(Alert& alert) = 0;
  virtual PanelResponse runModal(OpenPanel& panel) = 0;
  virtual PanelResponse runModal(SavePanel& panel) = 0;
  // Process ids of the running applications with this bundle identifier (this one included).
  virtual std::vector<int> runningApplications(const std::string& bundleIdentifier) = 0;
  virtual int processIdentifier() = 0;
  // The launch arguments, program path first.
  virtual std::vector<std::string> arguments() = 0;
};

// ---------------------------------------------------------------- queues, timers, clock

// The main thread's queue. async may be called from any thread.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void async(std::function<void()> work) = 0;
  virtual void asyncAfter(double seconds, std::function<void()> work) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual double timeInterval() const = 0;
};

// The main run loop's timers.
class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // A timer firing every `interval` seconds (once, unless `repeats`), first after one
  // interval. The loop keeps it; the returned handle only names it.
  virtual std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats,
                                                std::function<void()> block) = 0;
};

// The wall clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch, with fractions.
  virtual double now() = 0;
};

// A global concurrent queue of user-initiated quality: every task runs on a
// thread of its own. The destructor waits for the work still running.
class BackgroundQueue {
 public:
  BackgroundQueue();
  ~BackgroundQueue();
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;
  void async(std::function<void()> work);

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

// ---------------------------------------------------------------- files

struct FileAttributes {
  std::uint64_t size = 0;
};

// File-system queries and changes, and the user's standard folders.
class FileManager {
 public:
  FileManager(std::filesystem::path applicationSupport, std::filesystem::path home)
      : applicationSupport_(std::move(applicationSupport)), home_(std::move(home)) {}

  // The first Application Support folder of the user's domain.
  std::filesystem::path applicationSupportDirectory() const { return applicationSupport_; }
  std::filesystem::path homeDirectoryForCurrentUser() const { return home_; }

  // True when something exists at the path (symbolic links followed).
  bool fileExists(const std::filesystem::path& path) const;
  Result<FileAttributes> attributesOfItem(const std::filesystem::path& path) const;
  // Creates the folder with its missing parents; every folder this creates gets
  // `permissions`. An existing folder is used unchanged.
  Status createDirectory(const std::filesystem::path& path, unsigned permissions) const;
  // Creates a new file with `permissions` holding `contents`; false when it cannot be
  // created or written.
  bool createFile(const std::filesystem::path& path, unsigned permissions, std::string_view contents = {}) const;
  Status removeItem(const std::filesystem::path& path) const;
  // The whole content of a file; absent when it cannot be read.
  std::optional<std::string> contents(const std::filesystem::path& path) const;

 private:
  std::filesystem::path applicationSupport_;
  std::filesystem::path home_;
};

// An open file or pipe end; closed when the last reference goes.
class FileHandle {
 public:
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file for writing, at its start.
  static Result<std::shared_ptr<FileHandle>> forWritingTo(const std::filesystem::path& path);

  int fileDescriptor() const { return descriptor_; }
  Result<std::uint64_t> seekToEnd();
  // Takes the exclusive lock of the open file, waiting at most `seconds` for whoever
  // holds it to let go; false when it is still held then. The lock belongs to the open
  // file, not to this process: a child given this handle as a stream holds it too, until
  // the last holder has closed the file or ended.
  Result<bool> lock(double seconds);
  // Writes all of `data` (a closed reader is an error, not a signal).
  Status write(std::string_view data);
  // Reads until the end of the file or pipe.
  Result<std::string> readToEnd();
  Status close();

 private:
  int descriptor_;
};

// A one-way channel: what is written to the writing end is read at the reading end.
struct Pipe {
  static Result<Pipe> make();
  std::shared_ptr<FileHandle> fileHandleForReading;
  std::shared_ptr<FileHandle> fileHandleForWriting;
};

// A standard stream of a child: a file handle, or a pipe whose child-side end the
// parent closes after the launch.
using StandardStream = std::variant<std::shared_ptr<FileHandle>, Pipe>;

// A child process. Streams left unset are the parent's own; so are the environment and
// the working directory. Descriptors other than the three streams are not inherited.
class Process {
 public:
  Process();
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::filesystem::path executableURL;
  std::vector<std::string> arguments;
  std::optional<StandardStream> standardInput;
  std::optional<StandardStream> standardOutput;
  std::optional<StandardStream> standardError;

  // Called once, on a background thread, when the child has exited; an empty handler
  // removes it. Safe to call from any thread.
  void setTerminationHandler(std::function<void()> handler);
  Status run();
  // Sends the termination signal (SIGTERM), unless the child has already exited.
  void terminate();
  void waitUntilExit();
  // The exit status, or the signal number when a signal ended the child.
  int terminationStatus() const;
  int processIdentifier() const;

  // Shared with the child's monitor thread, which outlives this object while the child runs.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sends the termination signal (SIGTERM) to the process with that id, which need not be
// a child of this one. Ids that name no single other process (0, 1, negative) are refused.
Status sendTermination(int processIdentifier);

// The app bundle: its location, its identifier and its resources.
class Bundle {
 public:
  Bundle(std::filesystem::path bundleURL, std::string bundleIdentifier)
      : bundleURL_(std::move(bundleURL)), bundleIdentifier_(std::move(bundleIdentifier)) {}
  const std::filesystem::path& bundleURL() const { return bundleURL_; }
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  // Contents/Resources/<name>.<extension>, when that file exists.
  std::optional<std::filesystem::path> url(const std::string& forResource,
                                           const std::string& withExtension) const;

 private:
  std::filesystem::path bundleURL_;
  std::string bundleIdentifier_;
};

// ---------------------------------------------------------------- system services

// Opens locations in the file browser.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual bool open(const std::filesystem::path& url) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The computer's user-visible name; absent when the system gives none.
  virtual std::optional<std::string> localizedName() = 0;
};

// The registration of the app itself to start at login.
class LoginItemService {
 public:
  enum class State { notRegistered, enabled, requiresApproval, notFound };
  virtual ~LoginItemService() = default;
  virtual State status() = 0;
  virtual Status registerMainApp() = 0;
  virtual Status unregisterMainApp() = 0;
};

class DateFormatter {
 public:
  virtual ~DateFormatter() = default;
  // The local date and time in the user's short date style and short time style.
  virtual std::string shortDateAndTime(double secondsSince1970) = 0;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void log(const std::string& message) = 0;
};

// ---------------------------------------------------------------- text

// The user-perceived characters (grapheme clusters) of UTF-8 text, in order; invalid
// bytes come back as U+FFFD.
std::vector<std::string> graphemeClusters(std::string_view text);
// The first `count` user-perceived characters of the text (all of a shorter one).
std::string prefixCharacters(std::string_view text, std::size_t count);
// True when the two texts are canonically equivalent Unicode.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- all of it

// What the controller is given: one of each.
struct Platform {
  Application& application;
  MainQueue& mainQueue;
  BackgroundQueue& userInitiatedQueue;
  RunLoop& runLoop;
  Clock& clock;
  StatusBar& statusBar;
  Workspace& workspace;
  FileManager& fileManager;
  Bundle& bundle;
  Host& host;
  LoginItemService& loginItems;
  DateFormatter& dateFormatter;
  SystemLog& systemLog;
};

}  // namespace platform

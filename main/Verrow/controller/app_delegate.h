#pragma once
// The menu-bar app's controller: the one object that owns all of the app's state.
// It keeps one engine `watch` worker running for the configured folder, shows the
// folder's sync state in the status item, and runs one-shot engine commands for its
// dialogs. Everything runs on the main thread, except the waits for the engine, whose
// results come back through the main queue.
//
// Create it with std::make_shared: the timer and the worker's termination handler
// hold it weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "platform.h"

class AppDelegate : public platform::ApplicationDelegate,
                    public platform::Responder,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The name of the organisation's server machine (a build setting): the name of the
  // server profile that may ship in the bundle's resources, of the exported file, and
  // the server named in the pairing success text.
  static const std::string serverName;

  // The completion of an engine run: the exit status (or -1 when the engine could not
  // be run) and the merged output (or the error's description).
  using Completion = std::function<void(std::int32_t status, std::string output)>;

  // The record that the account form returns; a row the form did not show is empty.
  struct FormRecord {
    std::string username;
    std::string display_name;
    std::string current_password;
    std::string password;
  };

  explicit AppDelegate(platform::Platform& platform);

  // ------------------------------------------------------------------ state, read only
  bool isBusy() const { return busy; }
  bool isPaused() const { return paused; }
  // The running `watch`, if any: the one engine process of the app on the folder.
  const platform::Process* currentWorker() const { return worker.get(); }
  const std::optional<app::JsonObject>& knownAccount() const { return account; }

  // ------------------------------------------------------------------ derived, at every use
  std::filesystem::path support() const;  // Application Support plus "Verrow"
  std::filesystem::path config() const;   // support plus "client.json"
  std::filesystem::path engine() const;   // bundle plus "Contents/Helpers/verrow"
  // The sync folder named in client.json; absent on any failure to read it.
  std::optional<std::filesystem::path> folder() const;
  // The requested device name: the ASCII letters and digits of the computer's name,
  // at most 24, or "Mac".
  std::string deviceName() const;

  // ------------------------------------------------------------------ launch, menu
  void applicationDidFinishLaunching() override;
  // A new status menu with `status` as its first line, installed in the status item.
  void rebuildMenu(const std::string& status = "Verrow");
  platform::MenuItem item(const std::string& title, std::optional<std::string> action, bool enabled = true);
  // A message alert with the toolkit's single button; returns when it is dismissed.
  void alert(const std::string& title, const std::string& text);
  // Runs the menu action of that name.
  void perform(std::string_view action) override;

  // ------------------------------------------------------------------ worker and polling
  // Starts a worker unless one runs, syncing is paused, something is busy or no folder
  // is configured. A failure shows only in the status line.
  void start();
  // Stops the worker, if any, and returns once it has exited.
  void stop();
  // One poll: restarts a missing worker and shows the status file's state.
  void refresh();

  // ------------------------------------------------------------------ engine runs
  // Runs the engine with `arguments` (and `input` on its standard input) in the
  // background; busy until `completion` has been called on the main thread.
  void run(std::vector<std::string> arguments, std::optional<std::string> input, Completion completion);

  // ------------------------------------------------------------------ setup
  void setup();
  void setupAction();
  void signIn(std::optional<std::filesystem::path> file);
  void setupInvitation(std::optional<std::filesystem::path> file);
  // The open panels of the setup flows (see choose).
  std::optional<std::filesystem::path> chooseFile(const std::string& title, const std::string& message);
  std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::string& message);
  void signInAgain();
  void application(platform::Application& application, const std::vector<std::filesystem::path>& urls) override;

  // ------------------------------------------------------------------ history
  void showHistory();
  // Stops the worker, then runs `command --config <config>`.
  void stopAndRun(const std::string& command, Completion completion);

  // ------------------------------------------------------------------ accounts
  void showAccount();
  void createUser();
  // The shared account form; nothing when the user cancels or a check fails (its alert
  // has then been shown).
  std::optional<FormRecord> accountForm(const std::string& title, const std::string& explanation,
                                        const std::string& username, bool currentPassword, bool displayName);

  // ------------------------------------------------------------------ menu actions
  void togglePause();
  void toggleLogin();
  void openFolder();
  void openRecovery();
  void exportServer();
  void about();
  void quit();
  platform::TerminateReply applicationShouldTerminate(platform::Application& application) override;

 private:
  // ------------------------------------------------------------------ state
  std::shared_ptr<platform::StatusItem> statusItem;  // set once at launch
  std::shared_ptr<platform::Process> worker;         // the running `watch`, if any
  std::shared_ptr<platform::Timer> timer;            // the 2-second refresh timer
  bool paused = false;                               // the user paused syncing
  bool busy = false;                                 // a command or dialog flow is in progress
  std::optional<app::JsonObject> account;            // the signed-in account, as known
  platform::FileManager& fm;
  // The status line of the last failed start; it stays until a worker runs again.
  std::optional<std::string> startFailure;

  // Ends a worker that an earlier run of the app started and left running (it was
  // killed, or crashed): that worker still holds its log locked. An error when one
  // runs and cannot be ended.
  platform::Status endLeftoverWorker();
  // The posted step of a worker that has exited: forgets it, if it is still the worker.
  void workerEnded(const std::weak_ptr<platform::Process>& ended);

  // How a dialog flow's engine command ends: its two alerts, and when the worker starts.
  struct FlowEnding {
    std::string succeeded;  // the success alert's title
    std::string succeededText;
    std::string failed;  // the failure alert's title; its text is the engine's output
    // True for a flow that stopped the worker and holds busy: every way out starts the
    // worker again, after the last alert. False for setting up a Mac: a worker still
    // running for a config that has gone stops first, and only a success starts one,
    // before its alert.
    bool resumesWorker;
  };
  // A flow command's standard input: absent for none, an error when the answers could
  // not be encoded.
  using FlowInput = std::expected<std::optional<std::string>, std::string>;
  // The tail that the dialog flows share: runs the engine with `arguments` and `input`
  // and shows the outcome; an input that could not be encoded is shown as the failure
  // without running anything.
  void finishFlow(std::vector<std::string> arguments, FlowInput input, FlowEnding ending);
  // A flow that stopped the worker ends without a command: not busy, the worker started.
  void abandonFlow();

  void bringToFront();
  // One text field of a form (a label's text is its initial text).
  struct FormField {
    platform::TextField::Kind kind;
    platform::Rect frame;
    std::optional<std::string> placeholder;
    std::string initial;
  };
  // An alert whose accessory view, `width` by `height`, holds `fields`, the first editable
  // one with the keyboard focus; the texts of all fields, in order, when its first
  // button ends it, else nothing.
  std::optional<std::vector<std::string>> form(const std::string& title, const std::string& text,
                                               std::vector<std::string> buttons, double width, double height,
                                               const std::vector<FormField>& fields);
  // An open panel for one file, or for one folder (which it may create) starting in the
  // home folder; none when the user cancels or chooses nothing.
  std::optional<std::filesystem::path> choose(const std::string& title, const std::string& message, bool folder);
  // The sign-in alert with its username and password fields; nothing unless "Sign In".
  std::optional<std::pair<std::string, std::string>> askCredentials(const std::string& title,
                                                                   const std::string& text);
  // The Credentials record for `login` and `relogin`.
  std::expected<std::string, std::string> credentialsRecord(const std::pair<std::string, std::string>& fields);
  void historyLoaded(std::int32_t status, const std::string& output);
  // The account record that `account-info` printed; else its failure has been shown and
  // the worker started again.
  std::optional<app::JsonObject> loadedAccount(std::int32_t status, const std::string& output);
  void accountLoaded(std::int32_t status, const std::string& output);
  void createUserLoaded(std::int32_t status, const std::string& output);

  platform::Platform& platform_;
};

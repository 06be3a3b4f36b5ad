/*
 * Builds the temporary world the header describes and drives one controller inside it. The
 * constructor derives every path from `dir`, wires the test doubles into a single platform and
 * delegate, and installs a fake engine that knows only `watch` and `hold`. `engine()` generates
 * the engine's shell script from `Reply` values, and `calls()`, `commands()` and `input()` read
 * back the files that script leaves in the temporary directory. The menu helpers search the status
 * item's menu, and `workerRunning()` and `liveWatches()` probe process ids with signal 0.
 */
#include "app_fixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace apptest {

namespace {

// Every path written into the shell script is wrapped in single quotes, so a path with spaces,
// such as the "Application Support" folder, stays one word for sh.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// These initializers use `dir` and earlier paths. This works only because members are initialized
// in declaration order, and the header declares `dir` and the paths before `fm`, `bundle`,
// `platform` and `delegate`.
AppFixture::AppFixture()
    : bundleDir(dir / "Verrow.app"),
      enginePath(bundleDir / "Contents" / "Helpers" / "verrow"),
      home(dir / "home"),
      supportRoot(dir / "Application Support"),
      syncFolder(dir / "sync"),
      fm(supportRoot, home),
      bundle(bundleDir, "lan.verrow.test"),
      platform{app, loop, background, loop, clock, bar, workspace, fm, bundle, host, loginItems, dates, systemLog},
      delegate(std::make_shared<AppDelegate>(platform)) {
  std::filesystem::create_directories(enginePath.parent_path());
  std::filesystem::create_directories(home);
  app.setDelegate(delegate);
  // Records whether the controller was busy and whether it had a worker at the moment each alert
  // appears, so tests can check the state the dialog was shown in.
  app.probe = [this](ShownAlert& shown) {
    shown.busyWhenShown = delegate->isBusy();
    shown.workerWhenShown = delegate->currentWorker() != nullptr;
  };
  // With no replies, only `watch` and `hold` work; any other command prints "Error: unexpected
  // command" and exits 1.
  engine();
}

AppFixture::~AppFixture() {
  // Creating `release` first lets any `hold` run started by holdBusy leave its wait loop before
  // the delegate is stopped and the loop drained.
  testing_support::write_file(dir / "release", "");
  delegate->stop();
  loop.drain();
}

std::filesystem::path AppFixture::configPath() const { return supportRoot / "Verrow" / "client.json"; }

std::filesystem::path AppFixture::logPath() const { return supportRoot / "Verrow" / "sync.log"; }

std::string AppFixture::configJson(const std::string& account) const {
  // For example, account `{"id":"a"}` gives the invitation `{"account":{"id":"a"},"protocol":1}`,
  // and an empty account leaves only `{"protocol":1}`.
  std::string invitation = account.empty() ? "{\"protocol\":1}" : "{\"account\":" + account + ",\"protocol\":1}";
  return "{\n  \"invitation\": " + invitation + ",\n  \"folder\": \"" + syncFolder.string() +
         "\",\n  \"interval_seconds\": 5\n}";
}

void AppFixture::configure(const std::string& account) {
  std::filesystem::create_directories(syncFolder / ".verrow");
  testing_support::write_file(configPath(), configJson(account));
}

void AppFixture::writeStatus(const std::string& state, const std::string& message, double updatedAt) {
  std::ostringstream text;
  // Seventeen significant digits are enough to write any double so that it reads back as the same
  // value, so `updated_at` keeps the exact number the test passed.
  text.precision(17);
  text << "{\"state\":\"" << state << "\",\"message\":\"" << message << "\",\"updated_at\":" << updatedAt << "}";
  testing_support::write_file(syncFolder / ".verrow" / "status.json", text.str());
}

void AppFixture::engine(const std::map<std::string, Reply>& replies) {
  const auto d = dir.path();
  // `hold` is tested before the call is logged, which is why it never appears in calls.log. `lock`
  // opens descriptor 9 on client.lock, and `flock -n` fails at once when another process holds it,
  // printing the same error the real engine uses.
  std::string script =
      "#!/bin/sh\n"
      "d=" + quoted(d) + "\n"
      "if [ \"$1\" = hold ]; then while [ ! -e \"$d/release\" ]; do sleep 0.02; done; exit 0; fi\n"
      "printf '%s\\n' \"$*\" >> \"$d/calls.log\"\n"
      "lock() { exec 9>" + quoted(syncFolder / ".verrow" / "client.lock") +
      " && flock -n 9 || { echo 'Error: another Verrow process is using this folder'; exit 1; }; }\n"
      "case \"$1\" in\n"
      "  watch) lock; echo \"watch $$\"; echo $$ > \"$d/watch.pid\"; exec sleep 300 ;;\n";
  for (const auto& [command, reply] : replies) {
    // Each reply's output is stored in out.<command> now, and the generated branch prints that
    // file when it exits.
    testing_support::write_file(d / ("out." + command), reply.output);
    script += "  " + command + ") ";
    if (reply.folderCommand) script += "lock; ";
    // A configuring command refuses to run when client.json already exists, and on success it
    // copies config.next. The test must have written config.next into `dir` itself.
    if (reply.writesConfig)
      script += "[ -e " + quoted(configPath()) + " ] && { echo 'Error: client already configured'; exit 1; }; ";
    script += reply.script;
    // Standard input is saved only after the reply's own script has run, so that script can act
    // before the app's input is consumed.
    script += "cat > \"$d/in." + command + "\"\n";
    if (reply.writesConfig && reply.status == 0)
      script += "    mkdir -p " + quoted(configPath().parent_path()) + " && cp \"$d/config.next\" " +
                quoted(configPath()) + "\n";
    script += "    cat \"$d/out." + command + "\"; exit " + std::to_string(reply.status) + " ;;\n";
  }
  // Any command without a reply falls through to this branch and fails with status 1.
  script += "  *) echo \"Error: unexpected command $1\"; exit 1 ;;\nesac\n";
  testing_support::write_file(enginePath, script);
  ::chmod(enginePath.c_str(), 0755);
}

std::vector<std::string> AppFixture::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::read_file(dir / "calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> AppFixture::commands() const {
  std::vector<std::string> found;
  for (auto& line : calls())
    if (!line.starts_with("watch ")) found.push_back(line);
  return found;
}

std::string AppFixture::input(const std::string& command) const {
  return testing_support::read_file(dir / ("in." + command));
}

void AppFixture::launch() {
  delegate->applicationDidFinishLaunching();
  loop.drain();
}

void AppFixture::launchSyncing(const std::string& account) {
  configure(account);
  launch();
  // The fake worker prints once it holds the lock.
  loop.waitUntil([this] { return testing_support::read_file(logPath()).find("watch ") != std::string::npos; });
}

void AppFixture::finishRun() {
  // Polls until the delegate reports it is no longer busy, which happens only after the run's
  // result callback has been delivered.
  loop.waitUntil([this] { return !delegate->isBusy(); });
}

void AppFixture::holdBusy() {
  // Removing `release` makes the `hold` branch loop until releaseBusy creates the file again. The
  // empty callback ignores the run's status and output.
  std::filesystem::remove(dir / "release");
  delegate->run({"hold"}, std::nullopt, [](std::int32_t, std::string) {});
}

void AppFixture::releaseBusy() {
  testing_support::write_file(dir / "release", "");
  finishRun();
}

const platform::MenuItem& AppFixture::menuItem(const std::string& title) const {
  // A static empty item lets failure paths still return a reference. ADD_FAILURE marks the test
  // failed without returning from it.
  static const platform::MenuItem none;
  if (bar.item->menus.empty()) {
    ADD_FAILURE() << "no menu built";
    return none;
  }
  for (const auto& item : bar.item->menu().items)
    if (item.title == title) return item;
  ADD_FAILURE() << "no menu item \"" << title << "\"";
  return none;
}

bool AppFixture::hasMenuItem(const std::string& title) const {
  if (bar.item->menus.empty()) return false;
  for (const auto& item : bar.item->menu().items)
    if (item.title == title) return true;
  return false;
}

void AppFixture::click(const std::string& title) {
  const platform::MenuItem& item = menuItem(title);
  ASSERT_TRUE(item.isEnabled) << title;
  ASSERT_TRUE(item.action) << title;
  auto target = item.target.lock();
  ASSERT_TRUE(target) << title;
  // The action may rebuild the menu that holds the item.
  std::string action = *item.action;
  target->perform(action);
}

std::vector<std::string> AppFixture::alertTitles() const {
  std::vector<std::string> titles;
  for (const auto& shown : app.alerts) titles.push_back(shown.title);
  return titles;
}

bool AppFixture::workerRunning() const {
  // Signal 0 sends nothing: `kill` succeeds only if the process still exists, so this checks that
  // the worker is alive.
  return delegate->currentWorker() && ::kill(delegate->currentWorker()->processIdentifier(), 0) == 0;
}

std::vector<int> AppFixture::liveWatches() const {
  // Each fake worker writes "watch <pid>" to the log once it holds the lock; an exited
  // one has been reaped by its monitor thread.
  std::vector<int> live;
  std::istringstream log(testing_support::read_file(logPath()));
  for (std::string line; std::getline(log, line);)
    if (line.starts_with("watch ")) {
      // Skips the six characters of "watch " to parse the pid that the fake worker printed.
      int pid = std::stoi(line.substr(6));
      if (::kill(pid, 0) == 0) live.push_back(pid);
    }
  return live;
}

}  // namespace apptest

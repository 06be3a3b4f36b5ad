// Supervision of the `watch` worker, its log, and the poll that turns the folder's
// status file into the icon, the tooltip and the status line.

#include <cstdlib>
#include <string>
#include <utility>

#include "app_delegate.h"
#include "app_paths.h"
#include "symbols.h"

namespace {

// A log larger than this is deleted whole at the next worker start.
constexpr std::uint64_t logLimit = 2'000'000;
// How long a leftover worker may take to end once it has been asked to.
constexpr double leftoverGrace = 5;
// A status file older than this many seconds means a dead or stuck engine.
constexpr double staleAfter = 150;
// The status line shows at most this many characters of the text.
constexpr std::size_t statusLineLength = 100;

struct Display {
  std::string symbol;
  std::string text;
};

// What the folder's status file says, taking the first of these that applies: no folder
// or no readable status object; a stale status; then by state.
Display display(const std::optional<std::filesystem::path>& folder, platform::FileManager& fm, double now) {
  const Display waiting{app::symbol::rotatingArrows, "Waiting to connect"};
  if (!folder) return waiting;
  auto data = fm.contents(app::statusFile(*folder));
  if (!data) return waiting;
  auto document = app::parseJson(*data);
  const app::JsonObject* status = document ? document->object() : nullptr;
  if (!status) return waiting;

  const app::JsonNumber* updated = status->number("updated_at");
  if (now - (updated ? updated->value : 0) > staleAfter)
    return {app::symbol::warning, "Sync needs attention — check the log"};

  const std::string* message = status->string("message");
  std::string text = message ? *message : "Waiting to connect";
  const std::string* state = status->string("state");
  if (state && *state == "synced") return {app::symbol::synced, std::move(text)};
  if (state && *state == "waiting") return {app::symbol::waiting, std::move(text)};
  return {app::symbol::rotatingArrows, std::move(text)};
}

}  // namespace

void AppDelegate::start() {
  if (worker || paused || busy || !folder()) return;

  auto failed = [this](const std::string& description) {
    startFailure = "Could not start sync: " + description;
    rebuildMenu(*startFailure);
  };

  if (auto created = fm.createDirectory(support(), 0700); !created) return failed(created.error().localizedDescription);
  if (auto ended = endLeftoverWorker(); !ended) return failed(ended.error().localizedDescription);

  auto log = app::logFile(support());
  if (auto attributes = fm.attributesOfItem(log); attributes && attributes->size > logLimit)
    (void)fm.removeItem(log);
  if (!fm.fileExists(log)) fm.createFile(log, 0600);

  auto handle = platform::FileHandle::forWritingTo(log);
  if (!handle) return failed(handle.error().localizedDescription);
  if (auto end = (*handle)->seekToEnd(); !end) return failed(end.error().localizedDescription);
  // The worker holds this lock for as long as it runs, so that the next run of the app
  // can tell whether it outlived this one.
  auto locked = (*handle)->lock(0);
  if (!locked) return failed(locked.error().localizedDescription);
  if (!*locked) return failed("Another sync process writes to " + log.string());

  auto child = std::make_shared<platform::Process>();
  child->executableURL = engine();
  child->arguments = {"watch", "--config", config().string()};
  child->standardOutput = *handle;
  child->standardError = *handle;

  // Runs on the child's monitor thread: only post to the main queue. The step names
  // its child, as it may run after another worker has taken this one's place.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  std::weak_ptr<platform::Process> ended = child;
  platform::MainQueue& mainQueue = platform_.mainQueue;
  child->setTerminationHandler([weak, ended, &mainQueue] {
    mainQueue.async([weak, ended] {
      if (auto controller = weak.lock()) controller->workerEnded(ended);
    });
  });

  // No record while the launch may be under way: a record names only a worker that was
  // started.
  const auto record = app::workerRecord(support());
  (void)fm.removeItem(record);
  if (auto launched = child->run(); !launched) return failed(launched.error().localizedDescription);
  fm.createFile(record, 0600, std::to_string(child->processIdentifier()) + "\n");
  // From here on only the worker holds the log open, and with it the lock.
  child->standardOutput.reset();
  child->standardError.reset();
  worker = std::move(child);
  startFailure.reset();
}

platform::Status AppDelegate::endLeftoverWorker() {
  const auto log = app::logFile(support());
  if (!fm.fileExists(log)) return {};
  // What cannot be opened or locked here is met again, and reported, by the start.
  auto handle = platform::FileHandle::forWritingTo(log);
  if (!handle) return {};
  auto free = (*handle)->lock(0);
  if (!free || *free) return {};

  // The log is held, so the worker that the record names is alive: its id cannot have
  // passed to another process.
  auto text = fm.contents(app::workerRecord(support()));
  int pid = 0;
  if (text) pid = std::atoi(text->c_str());
  if (pid <= 1 || pid == platform_.application.processIdentifier())
    return std::unexpected(platform::Error{"An earlier sync process still writes to " + log.string()});
  if (auto sent = platform::sendTermination(pid); !sent) return sent;
  auto ended = (*handle)->lock(leftoverGrace);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended)
    return std::unexpected(platform::Error{"The earlier sync process " + std::to_string(pid) + " did not stop"});
  return {};
}

void AppDelegate::workerEnded(const std::weak_ptr<platform::Process>& ended) {
  if (worker && worker == ended.lock()) worker = nullptr;
}

void AppDelegate::stop() {
  if (!worker) return;
  worker->setTerminationHandler(nullptr);
  worker->terminate();
  worker->waitUntilExit();
  worker = nullptr;
  // A process that the worker started may hold its log, and with it the lock, a little
  // longer; the stop is complete, and the next start finds the log free, once it is
  // let go. The record still names the ended worker, so it must not be signalled.
  if (auto log = platform::FileHandle::forWritingTo(app::logFile(support())))
    (void)(*log)->lock(leftoverGrace);
}

void AppDelegate::refresh() {
  if (busy) return;
  if (paused) {
    rebuildMenu("Paused");
    return;
  }
  if (!worker && folder()) start();

  // A failed start stays in view until a worker runs: the status file it would
  // otherwise show was left by an earlier worker.
  Display shown = startFailure && !worker && folder()
                      ? Display{app::symbol::warning, *startFailure}
                      : display(folder(), fm, platform_.clock.now());
  if (statusItem) {
    if (auto* button = statusItem->button()) {
      button->setImage({shown.symbol, shown.text});
      button->setToolTip(shown.text);
    }
  }
  rebuildMenu(platform::prefixCharacters(shown.text, statusLineLength));
}

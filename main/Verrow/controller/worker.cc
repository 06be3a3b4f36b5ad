// Supervision of the `watch` worker, its log, and the poll that turns the folder's
// status file into the icon, the tooltip and the status line.

#include <utility>

#include "app_delegate.h"
#include "app_paths.h"
#include "symbols.h"

namespace {

// A log larger than this is deleted whole at the next worker start.
constexpr std::uint64_t logLimit = 2'000'000;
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

  auto log = app::logFile(support());
  if (auto attributes = fm.attributesOfItem(log); attributes && attributes->size > logLimit)
    (void)fm.removeItem(log);
  if (!fm.fileExists(log)) fm.createFile(log, 0600);

  auto handle = platform::FileHandle::forWritingTo(log);
  if (!handle) return failed(handle.error().localizedDescription);
  if (auto end = (*handle)->seekToEnd(); !end) return failed(end.error().localizedDescription);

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

  if (auto launched = child->run(); !launched) return failed(launched.error().localizedDescription);
  worker = std::move(child);
  startFailure.reset();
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

// Version history: list the account's versions, newest first, and restore the chosen one.

#include <memory>
#include <utility>

#include "app_delegate.h"

namespace {

// One entry of the chooser: revision is what restore is given, and label is what the user sees.
struct Version {
  std::string path;
  std::uint64_t revision;
  std::string label;
};

// One version per restorable history record, newest first; malformed records and
// deletions are skipped.
std::vector<Version> versionList(const app::JsonArray& records, platform::DateFormatter& dates) {
  std::vector<Version> versions;
  // Walking from the end reverses the engine's record order. record->array() is dereferenced
  // unchecked because historyLoaded runs isArrayOfArrays first.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const app::JsonArray& pair = *record->array();
    if (pair.size() != 2) continue;
    const std::string* path = pair[0].string();
    const app::JsonObject* entry = pair[1].object();
    if (!path || !entry) continue;
    // Only a content member that is present and null skips the record as a deletion; a record with
    // no content member is kept.
    if (const app::JsonValue* content = entry->find("content"); content && content->isNull()) continue;
    const app::JsonNumber* revision = entry->number("revision");
    // A revision that is not an exact unsigned 64-bit integer, such as 2.5 or -1, drops the
    // record.
    std::optional<std::uint64_t> exact = revision ? revision->exactUnsigned() : std::nullopt;
    const app::JsonNumber* time = entry->number("time");
    if (!exact || !time) continue;
    const std::string* device = entry->string("device");
    // Without a device, the label ends in the separator.
    std::string label = *path + " — " + dates.shortDateAndTime(time->value) + " — " + (device ? *device : "");
    versions.push_back({*path, *exact, std::move(label)});
  }
  return versions;
}

bool isArrayOfArrays(const app::JsonValue& document) {
  const app::JsonArray* elements = document.array();
  if (!elements) return false;
  for (const auto& element : *elements)
    if (!element.array()) return false;
  return true;
}

}  // namespace

// The worker stays stopped; starting it again is left to the completion.
void AppDelegate::stopAndRun(const std::string& command, Completion completion) {
  stop();
  run({command, "--config", config().string()}, std::nullopt, std::move(completion));
}

void AppDelegate::showHistory() {
  stopAndRun("history", [this](std::int32_t status, std::string output) { historyLoaded(status, output); });
}

void AppDelegate::historyLoaded(std::int32_t status, const std::string& output) {
  // A failed status skips parsing. Any unusable result shows the raw output and starts the worker
  // again.
  std::optional<app::JsonValue> document = status == 0 ? app::parseJson(output) : std::nullopt;
  if (!document || !isArrayOfArrays(*document)) {
    alert("Could not load history", output);
    start();
    return;
  }
  std::vector<Version> versions = versionList(*document->array(), platform_.dateFormatter);
  if (versions.empty()) {
    alert("No file history yet", "Versions will appear after the first upload.");
    start();
    return;
  }

  // busy stays set while the chooser is up, so setup and sign-in return early; abandonFlow or
  // run's completion clears it.
  busy = true;
  auto chooser = std::make_shared<platform::PopUpButton>(platform::Rect{0, 0, 600, 28}, false);
  // Labels are added in list order, so item 0, which is preselected, is the newest version.
  for (const auto& version : versions) chooser->itemTitles.push_back(version.label);
  chooser->indexOfSelectedItem = 0;
  platform::Alert choice;
  choice.messageText = "Restore a file version";
  choice.informativeText =
      "The selected version will become the server’s current copy and sync to all paired Macs. Other versions remain in history.";
  choice.buttons = {"Restore Version", "Cancel"};
  choice.accessoryView = chooser;
  bringToFront();
  platform::ModalResponse answer = platform_.application.runModal(choice);
  // Items and versions correspond by position, so equal labels are still told apart.
  if (answer != 0 || chooser->indexOfSelectedItem >= versions.size()) return abandonFlow();

  const Version& chosen = versions[chooser->indexOfSelectedItem];
  // The restore runs with the worker still stopped from stopAndRun, and the worker is started
  // again whether or not the restore succeeded.
  run({"restore", "--config", config().string(), "--revision", std::to_string(chosen.revision)}, std::nullopt,
      [this](std::int32_t status, std::string output) {
        alert(status == 0 ? "Version restored" : "Could not restore", output);
        start();
      });
}

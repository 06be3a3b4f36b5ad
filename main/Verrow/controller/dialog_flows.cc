// The end that the dialog flows share: one engine command, its outcome in an alert,
// and the worker started again where the flow had stopped it.

#include <utility>

#include "app_delegate.h"
#include "app_paths.h"

void AppDelegate::abandonFlow() {
  busy = false;
  start();
}

void AppDelegate::setAsidePreviousSetup() {
  stop();
  // A failure here leaves the config in place, and the engine's refusal to write over
  // it is what the user sees.
  if (fm.fileExists(config())) (void)fm.replaceItem(app::previousConfigFile(support()), config());
}

void AppDelegate::settlePreviousSetup(bool succeeded) {
  auto previous = app::previousConfigFile(support());
  if (!fm.fileExists(previous)) return;
  if (succeeded) {
    (void)fm.removeItem(previous);
  } else if (!fm.fileExists(config())) {
    (void)fm.replaceItem(config(), previous);
  }
}

void AppDelegate::finishFlow(std::vector<std::string> arguments, FlowInput input, FlowEnding ending) {
  if (!input) {
    busy = false;
    alert(ending.failed, input.error());
    if (ending.resumesWorker) start();
    return;
  }
  if (!ending.resumesWorker) setAsidePreviousSetup();
  run(std::move(arguments), std::move(*input),
      [this, ending = std::move(ending)](std::int32_t status, std::string output) {
        if (!ending.resumesWorker) settlePreviousSetup(status == 0);
        if (status == 0) {
          // The worker now runs on the new configuration, before the user is told.
          if (!ending.resumesWorker) start();
          alert(ending.succeeded, ending.succeededText);
        } else {
          alert(ending.failed, output);
        }
        if (ending.resumesWorker) start();
      });
}

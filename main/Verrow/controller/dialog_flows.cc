// The end that the dialog flows share: one engine command, its outcome in an alert,
// and the worker started again where the flow had stopped it.

#include <utility>

#include "app_delegate.h"

void AppDelegate::abandonFlow() {
  busy = false;
  start();
}

void AppDelegate::finishFlow(std::vector<std::string> arguments, FlowInput input, FlowEnding ending) {
  if (!input) {
    busy = false;
    alert(ending.failed, input.error());
    if (ending.resumesWorker) start();
    return;
  }
  if (!ending.resumesWorker) stop();
  run(std::move(arguments), std::move(*input),
      [this, ending = std::move(ending)](std::int32_t status, std::string output) {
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

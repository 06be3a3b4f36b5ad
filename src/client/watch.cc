// The watch loop: one pass after another for the life of the process, surviving every
// failure of a pass. status.json tells the menu-bar app what it is doing; each failure is
// one line on the log (standard error, which the app keeps).

#include <chrono>
#include <thread>

#include "client/session.h"
#include "model/core/clock.h"

namespace client {

model::Error Session::watch(std::ostream& log) {
  while (true) {
    if (auto written = write_status(syncing_status(model::now())); !written) return written.error();
    if (auto pass = cycle(); !pass) {
      log << "Sync paused; retrying: " << pass.error().chain(": ") << '\n' << std::flush;
      // Only the top message: the status is one short line; the log has the causes.
      if (auto written = write_status(waiting_status(pass.error(), model::now())); !written) return written.error();
    }
    // Measured from the end of the pass; the sleep resumes after a signal interrupts it.
    std::this_thread::sleep_for(std::chrono::seconds(config.interval_seconds));
  }
}

}  // namespace client

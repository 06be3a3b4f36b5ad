#include "main/main_routine.h"

#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "main/commands.h"
#include "main/frame.h"
#include "model/fs/files.h"

namespace cli {
namespace {

int report(const model::Error& error) {
  // Nowhere left to tell of a failure to write the report; the status still says it.
  (void)model::write_all(STDERR_FILENO, error_report(error));
  return 1;
}

}  // namespace

int main_routine(int argc, char** argv) {
  try {
    auto parsed = parse_args(std::vector<std::string>(argv, argv + argc));
    if (auto* early = std::get_if<EarlyExit>(&parsed)) {
      // Help written into a closed pipe is not worth a failure status.
      (void)model::write_all(STDOUT_FILENO, early->out);
      (void)model::write_all(STDERR_FILENO, early->err);
      return early->status;
    }
    model::Status done = dispatch(std::get<Args>(parsed).command);
    return done ? 0 : report(done.error());
  } catch (const std::exception& e) {
    // Only library code throws (allocation failures, for one); it is still this command's error.
    return report(model::Error(e.what()));
  }
}

}  // namespace cli

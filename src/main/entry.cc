// Process entry of the engine.

#include <signal.h>

#include "main/main_routine.h"

int main(int argc, char** argv) {
  // A write to a closed pipe or socket must fail with an error the command can report,
  // not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  return cli::main_routine(argc, argv);
}

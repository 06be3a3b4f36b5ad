#pragma once
// The engine's main routine: parse the arguments, run the chosen subcommand's steps, report.

namespace cli {

// Runs one command for the process's arguments and returns the exit status: 0 on success
// and for help and version, 2 for argument errors (nothing else is touched then), 1 for any
// error of a step, of standard input or of writing the output, reported on standard error.
int main_routine(int argc, char** argv);

}  // namespace cli

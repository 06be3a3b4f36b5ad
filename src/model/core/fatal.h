#pragma once
// The end of the process for the few library failures that leave nothing sound to do.

#include <string_view>

namespace model {

// Writes "fatal: {reason}" and a line feed to standard error, then aborts the process.
// Only for failures that a working installation with memory to spare never shows.
[[noreturn]] void fatal(std::string_view reason);

}  // namespace model

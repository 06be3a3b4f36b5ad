#pragma once
// The server's standard-error log.

#include <string>

namespace server {

// Writes `line` and a newline to standard error in one call, so that lines of concurrent
// requests never interleave. A failed write is ignored: the log has no log of its own.
void write_log_line(std::string line);

}  // namespace server

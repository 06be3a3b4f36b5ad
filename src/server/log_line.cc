/*
 * Writes one log line and its newline to standard error, looping until every byte is out or the
 * write gives up.
 */
#include "server/log_line.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace server {

void write_log_line(std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // An interrupted write is retried; any other error, or a write of zero bytes, drops the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace server

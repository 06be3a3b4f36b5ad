/*
 * Raises the soft descriptor limit, then sizes the connection count from whatever limit is in
 * force. Example: a soft limit of 1024 leaves 960 connections, and a limit of 70, at or below 64 +
 * 16, gives 16.
 */
#include "server/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace server {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? largest_descriptor_limit
                                                   : std::min<rlim_t>(limit.rlim_max, largest_descriptor_limit);
  // Never lowers a limit.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t connection_limit() {
  constexpr std::size_t fewest = 16;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return largest_connection_limit;
  auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  if (allowed <= descriptor_reserve + fewest) return fewest;
  return std::min(allowed - descriptor_reserve, largest_connection_limit);
}

}  // namespace server

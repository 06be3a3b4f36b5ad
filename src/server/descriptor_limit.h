#pragma once
// Internal to the server: how many descriptors it may have open, and how many of them its
// connections may take.

#include <cstddef>

namespace server {

// Descriptors kept for the server's own files (stores, flushes, certificate reads, the
// listener and its event loops), whatever its connections take.
inline constexpr std::size_t descriptor_reserve = 64;
// Connections at most, however many descriptors are allowed.
inline constexpr std::size_t largest_connection_limit = 1024;
// The soft descriptor limit is raised to at most this.
inline constexpr std::size_t largest_descriptor_limit = 8192;

// Raises the soft RLIMIT_NOFILE to the hard limit, bounded to largest_descriptor_limit; a
// limit already higher is kept. Failure leaves the limit as it was, which connection_limit
// then follows.
void raise_descriptor_limit();

// Connections the service admits at once under the current soft limit: what the reserve
// leaves, at most largest_connection_limit, at least a few.
std::size_t connection_limit();

}  // namespace server

#pragma once
// Wall-clock time for records and file names.

#include <cstdint>

namespace model {

// Whole seconds since 1970-01-01 00:00:00 UTC by the system's real-time clock, the
// fraction dropped; 0 when the clock reads a time before 1970.
std::uint64_t now();

}  // namespace model

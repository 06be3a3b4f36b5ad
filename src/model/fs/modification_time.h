#pragma once
// The modification time of a file status, whose field the platforms name differently.

#include <sys/stat.h>

#include <ctime>

namespace model {

// `st`'s modification time in seconds and nanoseconds, as the system reported it.
timespec modification_time(const struct stat& st);

}  // namespace model

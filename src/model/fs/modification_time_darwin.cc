/*
 * Reads a file status's modification time from the field macOS names st_mtimespec.
 */
#include "model/fs/modification_time.h"

namespace model {

timespec modification_time(const struct stat& st) { return st.st_mtimespec; }

}  // namespace model

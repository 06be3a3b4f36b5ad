/*
 * Returns a stat's modification time from the field its platform provides.
 */
#include "model/modification_time.h"

namespace model {

timespec modification_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

}  // namespace model

#include "model/fs/platform_files.h"

#include <fcntl.h>

namespace model {

int flush_to_medium(int fd) { return ::fcntl(fd, F_FULLFSYNC); }

// The system keeps no advice of this kind; its page cache lets clean pages go on its own.
void let_go_of_cached_pages(int) {}

}  // namespace model

/*
 * Platform file calls implemented with fsync and posix_fadvise.
 */
#include "model/fs/platform_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace model {

int flush_to_medium(int fd) { return ::fsync(fd); }

// Offset 0 with length 0 advises the whole file.
void let_go_of_cached_pages(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace model

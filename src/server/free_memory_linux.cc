/*
 * On Linux, glibc's malloc_trim with a pad of 0 releases the free heap pages.
 */
#include <malloc.h>

#include "server/free_memory.h"

namespace server::transport {

void give_back_free_memory() { malloc_trim(0); }

}  // namespace server::transport

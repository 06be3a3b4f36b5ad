/*
 * No system copy here: append_file moves every byte through its buffer.
 */
#include "client/file_ops.h"

namespace client {

model::Result<SystemCopy> system_copy(int, int, std::size_t) { return SystemCopy{}; }

}  // namespace client

/*
 * Flushes a descriptor to stable storage, retrying the platform call whenever a signal interrupts
 * it, and flushes a directory by opening it read-only for that purpose.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "model/fs/fault_injection.h"
#include "model/fs/files.h"
#include "model/fs/platform_files.h"

namespace model {

Status full_flush(int fd) {
  // An injected flush fault reports EIO without calling the system.
  if (fault::injected(fault::Step::flush)) return fail_errno(EIO);
  while (true) {
    int result = flush_to_medium(fd);
    if (result == 0) return {};
    if (errno != EINTR) return fail_errno();
  }
}

Status flush_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  FileDescriptor handle(fd);
  VERROW_TRY(full_flush(handle.get()));
  return handle.close();
}

}  // namespace model

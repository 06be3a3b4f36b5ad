#include <fcntl.h>
#include <unistd.h>

#include "model/core/side_thread.h"
#include "model/fs/files.h"
#include "model/fs/platform_files.h"

namespace model {
namespace {

// flush_directory without its close check: once the flush succeeded the rename is durable,
// and a complaint from closing a descriptor that was only read through changes nothing.
Status flush_parent(const std::filesystem::path& dir) {
  FileDescriptor handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0) return fail_errno();
  return full_flush(handle.get());
}

Status flush_and_check(FileDescriptor& file, const std::filesystem::path& temporary, const DurableWrite& how) {
  if (!how.flusher) {
    VERROW_TRY(full_flush(file.get()));
    return how.check ? how.check(temporary) : Status();
  }
  Status flushed;
  how.flusher->begin([&] { flushed = full_flush(file.get()); });
  Status checked = how.check ? how.check(temporary) : Status();
  VERROW_TRY(how.flusher->wait());
  VERROW_TRY(std::move(flushed));
  return checked;
}

// Steps after the temporary file exists; any error here leaves it to the caller to remove.
Status fill_and_rename(FileDescriptor& file, const std::filesystem::path& temporary,
                       const std::filesystem::path& target, const std::filesystem::path& parent,
                       const DurableWrite& how) {
  VERROW_TRY(how.write(file.get()));
  VERROW_TRY(flush_and_check(file, temporary, how));
  if (how.let_go_once_flushed) let_go_of_cached_pages(file.get());
  VERROW_TRY(file.close());
  VERROW_TRY(rename_file(temporary, target));
  // Without this the rename itself may be lost in a crash, bringing the old file back.
  return flush_parent(parent);
}

}  // namespace

Status write_durably(const std::filesystem::path& path, const DurableWrite& how) {
  if (path.relative_path().empty()) return fail("missing parent");
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::filesystem::path temporary = parent / temporary_name();

  // Exclusive creation: an entry that already has this name is not ours to overwrite or remove.
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, how.mode));
  if (file.get() < 0) return fail_errno();
  Status done = fill_and_rename(file, temporary, path, parent, how);
  // After a successful rename the name is gone and this removes nothing.
  if (!done) ::unlink(temporary.c_str());
  return done;
}

}  // namespace model

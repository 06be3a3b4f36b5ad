#include "client/emptied_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/fs/files.h"
#include "model/paths.h"

namespace client {
namespace {

// Finder's per-directory view settings: no user data.
constexpr std::string_view finder_settings = ".DS_Store";

model::Result<model::FileDescriptor> open_directory_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return model::fail_errno();
  return model::FileDescriptor(fd);
}

// Whether the directory open at `fd` holds only ".DS_Store" files and directories that in
// turn do. With `remove`, every entry is removed right after it passed, children first, so
// something that appeared since an earlier look stops the removal where it stands.
model::Result<bool> holds_nothing(int fd, bool remove) {
  for (const std::string& name : VERROW_TRY(model::list_directory(fd))) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return model::fail_errno();
    if (S_ISDIR(info.st_mode)) {
      model::FileDescriptor inner = VERROW_TRY(open_directory_at(fd, name.c_str()));
      if (!VERROW_TRY(holds_nothing(inner.get(), remove))) return false;
    } else if (!S_ISREG(info.st_mode) || name != finder_settings) {
      return false;
    }
    if (remove && ::unlinkat(fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
      return model::fail_errno();
  }
  return true;
}

}  // namespace

model::Status clear_emptied_directory(const std::filesystem::path& folder, std::string_view rel) {
  auto at = VERROW_TRY(model::checked_join_clearable(folder, rel));
  struct stat info {};
  if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  const auto blocked = [] { return model::fail("target is not regular file"); };

  model::FileDescriptor directory = VERROW_TRY(open_directory_at(AT_FDCWD, at.c_str()));
  if (!VERROW_TRY(holds_nothing(directory.get(), false))) return blocked();
  // The last look goes with the removal itself: each entry is checked just before it goes.
  if (!VERROW_TRY(holds_nothing(directory.get(), true))) return blocked();
  if (::rmdir(at.c_str()) != 0) return model::fail_errno();
  return model::flush_directory(at.parent_path());
}

}  // namespace client

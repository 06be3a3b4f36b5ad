// The checked join of model/paths.h: the only way into a sync folder.

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "model/paths.h"

namespace model {

namespace {

// The entry's status without following a symbolic link; nullopt when nothing is there.
Result<std::optional<struct stat>> query(const std::filesystem::path& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  return fail_errno();
}

// What the last component may be besides absent: a regular file always, a directory when
// the caller means to clear it away; for a look, anything that is no file means none.
enum class Target { file, file_or_directory, look };

Result<std::optional<std::filesystem::path>> join(const std::filesystem::path& root, std::string_view rel, bool create_parents,
                                   Target target) {
  VERROW_TRY(validate_path(rel));
  struct stat root_info;
  if (lstat(root.c_str(), &root_info) != 0) return fail_errno();
  if (!S_ISDIR(root_info.st_mode)) return fail("sync folder missing or replaced");

  std::filesystem::path so_far = root;
  std::size_t start = 0;
  while (true) {
    std::size_t end = rel.find('/', start);
    bool last = end == std::string_view::npos;
    so_far /= rel.substr(start, last ? end : end - start);
    std::optional<struct stat> info = VERROW_TRY(query(so_far));
    if (info) {
      if (S_ISLNK(info->st_mode)) return fail("symlink refused: " + so_far.string());
      if (!last && !S_ISDIR(info->st_mode)) {
        if (target == Target::look) return std::nullopt;
        return fail("parent is not directory");
      }
      if (last && target == Target::look && !S_ISREG(info->st_mode)) return std::nullopt;
      bool allowed = S_ISREG(info->st_mode) || (target == Target::file_or_directory && S_ISDIR(info->st_mode));
      if (last && !allowed) return fail("target is not regular file");
    } else if (!last && create_parents) {
      // Not recursive: every level above was just found to be a directory.
      if (mkdir(so_far.c_str(), 0777) != 0) return fail_errno();
    }
    if (last) return std::optional(root / rel);
    start = end + 1;
  }
}

}  // namespace

Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel,
                                           bool create_parents) {
  return *VERROW_TRY(join(root, rel, create_parents, Target::file));
}

Result<std::filesystem::path> checked_join_clearable(const std::filesystem::path& root, std::string_view rel) {
  return *VERROW_TRY(join(root, rel, false, Target::file_or_directory));
}

Result<std::optional<std::filesystem::path>> checked_lookup(const std::filesystem::path& root, std::string_view rel) {
  return join(root, rel, false, Target::look);
}

}  // namespace model

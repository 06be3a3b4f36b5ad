#include <sys/stat.h>

#include <cerrno>

#include "model/fs/files.h"

namespace model {
namespace {

bool is_directory_entry(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with the system's own errors: an empty path fails with "no such file".
Status make_directories(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == EEXIST && is_directory_entry(path)) return {};
  std::filesystem::path parent = path.parent_path();
  if (error != ENOENT || parent.empty() || parent == path) return fail_errno(error);
  VERROW_TRY(make_directories(parent));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  // Another process may have made it in the meantime.
  if (error == EEXIST && is_directory_entry(path)) return {};
  return fail_errno(error);
}

}  // namespace

Status private_dir(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A link to a directory elsewhere would make its target the private directory.
    if (::lstat(path.c_str(), &st) != 0) return fail_errno();
    if (!S_ISDIR(st.st_mode)) return fail("not a real directory: " + path.string());
  }
  VERROW_TRY(make_directories(path));
  if (::chmod(path.c_str(), 0700) != 0) return fail_errno();
  return {};
}

}  // namespace model

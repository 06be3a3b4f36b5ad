#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "model/fs/files.h"

namespace model {
namespace {

// Reads the whole listing of `dir` and closes it.
Result<std::vector<std::string>> names_of(DIR* dir) {
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (error != 0) return fail_errno(error);
  return names;
}

}  // namespace

bool exists_followed(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::vector<std::string>> list_directory(const std::filesystem::path& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return fail_errno();
  return names_of(dir);
}

Result<std::vector<std::string>> list_directory(int fd) {
  // The listing reads through a descriptor of its own, which closedir closes.
  int own = ::dup(fd);
  if (own < 0) return fail_errno();
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    int error = errno;
    ::close(own);
    return fail_errno(error);
  }
  // The duplicate shares the offset of `fd`, which an earlier listing left at the end.
  ::rewinddir(dir);
  return names_of(dir);
}

}  // namespace model

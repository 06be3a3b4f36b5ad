#include "client/leftovers.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>

#include "client/layout.h"
#include "model/fs/files.h"
#include "model/paths.h"

namespace client {

namespace fs = std::filesystem;

namespace {

// The status of `path`, a symbolic link not followed; nullopt when it cannot be read.
std::optional<struct stat> entry_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The temporaries directly in `dir`; with `folders`, temporary folders too. Only names of
// the exact form the engine makes: a user's ".verrow-mine.txt" is never synced and never
// touched.
void remove_temporaries_in(const fs::path& dir, bool folders) {
  auto names = model::list_directory(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!model::is_temporary_name(name)) continue;
    const fs::path path = dir / name;
    std::optional<struct stat> info = entry_at(path);
    if (!info) continue;
    std::error_code ignored;
    if (S_ISREG(info->st_mode)) {
      fs::remove(path, ignored);
    } else if (folders && S_ISDIR(info->st_mode)) {
      fs::remove_all(path, ignored);
    }
  }
}

// The temporary files below `dir` of the sync folder, its state directory left out.
void remove_temporaries_below(const fs::path& dir, bool top) {
  auto names = model::list_directory(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    const fs::path path = dir / name;
    std::optional<struct stat> info = entry_at(path);
    if (!info) continue;
    if (model::is_temporary_name(name)) {
      std::error_code ignored;
      if (S_ISREG(info->st_mode)) fs::remove(path, ignored);
    } else if (S_ISDIR(info->st_mode) && !(top && name == model::state_dir_name) &&
               !name.starts_with(model::temp_prefix)) {
      // Relative paths refuse a component that begins with ".verrow-": the engine writes
      // nothing below such a directory, so what is there is the user's.
      remove_temporaries_below(path, false);
    }
  }
}

}  // namespace

void remove_leftovers(const fs::path& folder) {
  remove_temporaries_below(folder, true);
  const fs::path state_dir = layout::state_dir(folder);
  remove_temporaries_in(state_dir, false);
  remove_temporaries_in(layout::downloads_dir(state_dir), false);
  remove_temporaries_in(layout::chunk_cache_dir(state_dir), false);
  remove_temporaries_in(layout::recovered_dir(state_dir), true);
}

}  // namespace client

/*
 * Checks and fixes the spelling of relative paths in the folder against directory listings, for
 * volumes that match a name under another spelling that folds like it. Listings are cached per
 * directory in listed_, guarded by mutex_. A cached listing without the name is read again before
 * the answer is no, and forget drops the whole cache.
 */
#include "client/local_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "model/fs/files.h"
#include "model/paths.h"

namespace client {

model::Result<LocalFolder::Names> LocalFolder::read(const std::string& dir) const {
  std::vector<std::string> names = VERROW_TRY(model::list_directory(dir.empty() ? root_ : root_ / dir));
  return Names(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

// Runs with mutex_ already held by the caller. A miss reads the directory again and replaces its
// cached listing, so a name created since the last read is still found.
model::Result<bool> LocalFolder::lists(const std::string& dir, std::string_view name) const {
  auto found = listed_.find(dir);
  if (found != listed_.end() && found->second.contains(name)) return true;
  Names names = VERROW_TRY(read(dir));
  return listed_.insert_or_assign(dir, std::move(names)).first->second.contains(name);
}

model::Result<bool> LocalFolder::spelled_as(std::string_view rel) const {
  std::lock_guard lock(mutex_);
  // Uses `<=` so that the last component is checked too. For "a/b", it asks whether the root lists
  // "a", then whether "a" lists "b".
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = std::min(rel.find('/', start), rel.size());
    if (!VERROW_TRY(lists(std::string(rel.substr(0, start == 0 ? 0 : start - 1)), rel.substr(start, end - start))))
      return false;
    start = end + 1;
  }
  return true;
}

model::Result<bool> LocalFolder::respell_directory(std::string_view dir) {
  std::lock_guard lock(mutex_);
  bool renamed = false;
  for (std::size_t start = 0; start < dir.size();) {
    const std::size_t end = std::min(dir.find('/', start), dir.size());
    const std::string above(dir.substr(0, start == 0 ? 0 : start - 1));
    const std::string_view name = dir.substr(start, end - start);
    const std::filesystem::path wanted = root_ / dir.substr(0, end);
    start = end + 1;
    struct stat found {};
    // Stops at the first component that is missing or is not a directory, and reports whether any
    // earlier component was renamed.
    if (::lstat(wanted.c_str(), &found) != 0 || !S_ISDIR(found.st_mode)) return renamed;
    if (VERROW_TRY(lists(above, name))) continue;
    // Found, yet not listed so: the volume matched it under another spelling, one that
    // folds like it and is this very directory.
    const std::filesystem::path parent = above.empty() ? root_ : root_ / above;
    const std::string key = model::fold_key(name);
    std::optional<std::filesystem::path> spelled;
    // Matching device and inode makes sure that only a listed name for this same directory is
    // taken, not another one that merely folds alike.
    for (const std::string& listed : listed_.at(above)) {
      struct stat other {};
      if (model::fold_key(listed) == key && ::lstat((parent / listed).c_str(), &other) == 0 &&
          other.st_dev == found.st_dev && other.st_ino == found.st_ino)
        spelled = parent / listed;
    }
    if (!spelled) continue;
    // Every cached listing is stale once a name changes, so later components are read afresh.
    listed_.clear();
    if (::rename(spelled->c_str(), wanted.c_str()) != 0) return model::fail_errno();
    VERROW_TRY(model::flush_directory(parent));
    renamed = true;
  }
  return renamed;
}

void LocalFolder::forget() {
  std::lock_guard lock(mutex_);
  listed_.clear();
}

}  // namespace client

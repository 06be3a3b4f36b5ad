#include "client/leftovers.h"

#include <string>
#include <system_error>
#include <vector>

#include "client/layout.h"
#include "model/fs/files.h"
#include "model/paths.h"

namespace client {

namespace fs = std::filesystem;

namespace {

// Only names of the exact form the engine makes: a user's ".verrow-mine.txt" is never synced
// and never touched.
bool is_temporary(const fs::path& path) { return model::is_temporary_name(path.filename().native()); }

// The temporaries directly in `dir`; with `folders`, temporary folders too.
void remove_temporaries_in(const fs::path& dir, bool folders) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (!is_temporary(it->path())) continue;
    std::error_code ignored;
    fs::file_status status = it->symlink_status(ignored);
    if (fs::is_regular_file(status)) {
      fs::remove(it->path(), ignored);
    } else if (folders && fs::is_directory(status)) {
      fs::remove_all(it->path(), ignored);
    }
  }
}

// The temporary files below `dir` of the sync folder, its state directory left out.
void remove_temporaries_below(const fs::path& dir, bool top) {
  std::vector<fs::path> below;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    fs::file_status status = it->symlink_status(ignored);
    const std::string name = it->path().filename().native();
    if (is_temporary(it->path())) {
      if (fs::is_regular_file(status)) fs::remove(it->path(), ignored);
    } else if (fs::is_directory(status) && !(top && name == model::state_dir_name) &&
               !name.starts_with(model::temp_prefix)) {
      // Relative paths refuse a component that begins with ".verrow-": the engine writes
      // nothing below such a directory, so what is there is the user's.
      below.push_back(it->path());
    }
  }
  for (const fs::path& next : below) remove_temporaries_below(next, false);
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

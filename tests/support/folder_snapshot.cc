/*
 * Walks the folder recursively and maps each relative path to a file's content or "<dir>".
 */
#include "support/folder_snapshot.h"

#include "support/temp_dir.h"

namespace testing_support {

std::map<std::string, std::string> snapshot(const std::filesystem::path& dir, const std::set<std::string>& ignored) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Matched on the last path component only; an ignored directory itself is left out, but its
    // contents are still walked.
    if (ignored.contains(entry.path().filename().string())) continue;
    files[entry.path().lexically_relative(dir).string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  }
  return files;
}

}  // namespace testing_support

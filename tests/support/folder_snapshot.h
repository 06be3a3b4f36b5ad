#pragma once
// A folder's content at one moment, for "nothing changed" checks.

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace testing_support {

// Every entry under `dir` by relative path: a regular file's content, "<dir>" otherwise.
// Entries named in `ignored` (by file name, anywhere) are left out.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir,
                                            const std::set<std::string>& ignored = {});

}  // namespace testing_support

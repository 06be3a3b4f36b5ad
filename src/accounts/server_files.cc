/*
 * Builds chunk and history file paths under an account root and decides which history/ entries are
 * read as history files.
 */
#include "accounts/server_files.h"

#include <cstdio>

namespace accounts {

std::filesystem::path chunk_file(const std::filesystem::path& account_root, std::string_view id) {
  return chunks_dir(account_root) / id;
}

std::filesystem::path history_file(const std::filesystem::path& account_root, std::uint64_t revision) {
  char name[32];
  // %020llu fits any 64-bit value in 20 digits, so revision 7 gives 00000000000000000007.json; 32
  // bytes hold 20 digits, ".json" and the terminator.
  std::snprintf(name, sizeof name, "%020llu.json", static_cast<unsigned long long>(revision));
  return history_dir(account_root) / name;
}

bool is_history_name(std::string_view name) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  // A dot at index 0 means the name is only an extension, as in ".json".
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

}  // namespace accounts

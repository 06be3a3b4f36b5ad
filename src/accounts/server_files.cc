#include "accounts/server_files.h"

#include <cstdio>

namespace accounts {

bool is_chunk_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path chunk_file(const std::filesystem::path& account_root, std::string_view id) {
  return chunks_dir(account_root) / id;
}

std::filesystem::path history_file(const std::filesystem::path& account_root, std::uint64_t revision) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.json", static_cast<unsigned long long>(revision));
  return history_dir(account_root) / name;
}

bool is_history_name(std::string_view name) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

}  // namespace accounts

#include "model/paths.h"

#include <map>
#include <set>

namespace model {

namespace {

// U+0000-U+001F, U+007F, and U+0080-U+009F (UTF-8 C2 80 to C2 9F). In UTF-8 C2 is
// always a lead byte, so the byte pair test cannot match inside another character.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

Status validate_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > largest_component)
    return fail("unsupported path component");
  if (name.back() == ' ' || name.back() == '.' || name.find(':') != std::string_view::npos)
    return fail("filename is not portable to macOS");
  if (fold_key(name) == state_dir_name || name.starts_with(temp_prefix)) return fail("reserved path");
  return {};
}

// Offsets of the "/" after each component but the last: prefix k ends before the k-th.
std::vector<std::size_t> separators(std::string_view path) {
  std::vector<std::size_t> out;
  for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1)) out.push_back(i);
  return out;
}

}  // namespace

Status validate_path(std::string_view rel) {
  if (rel.empty() || rel.size() > largest_path || rel.front() == '/' || rel.find('\\') != std::string_view::npos ||
      has_control_character(rel))
    return fail("unsupported path");
  std::size_t start = 0;
  while (true) {
    std::size_t end = rel.find('/', start);
    VERROW_TRY(validate_component(rel.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

Status validate_path_set(const std::vector<std::string>& paths) {
  // NFC never composes or reorders across "/" (a starter that composes with nothing), and
  // lowercasing maps characters one by one, so the key of a path is the keys of its
  // components joined by "/": the key of each prefix is a prefix of the path's key.
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  std::set<std::string, std::less<>> file_keys;
  std::map<std::string, std::string, std::less<>> spelling_of_key;  // first prefix seen per key
  auto record_spelling = [&](std::string_view key, std::string_view prefix) -> Status {
    auto [at, inserted] = spelling_of_key.try_emplace(std::string(key), prefix);
    if (!inserted && at->second != prefix)
      return fail("case or Unicode filename collision: " + at->second + " and " + std::string(prefix));
    return {};
  };

  for (const std::string& path : paths) {
    VERROW_TRY(validate_path(path));
    const std::string& key = keys.emplace_back(fold_key(path));
    file_keys.insert(key);
    std::vector<std::size_t> path_ends = separators(path), key_ends = separators(key);
    for (std::size_t k = 0; k < path_ends.size(); ++k)
      VERROW_TRY(record_spelling(std::string_view(key).substr(0, key_ends[k]),
                                 std::string_view(path).substr(0, path_ends[k])));
    VERROW_TRY(record_spelling(key, path));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t end : separators(keys[i]))
      if (file_keys.contains(std::string_view(keys[i]).substr(0, end)))
        return fail("file/directory collision at " + paths[i]);
  }
  return {};
}

}  // namespace model

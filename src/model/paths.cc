#include "model/paths.h"

#include <map>
#include <set>
#include <utility>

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

// The fold key of a path and where each of its prefixes (first k components joined by
// "/", shortest first, the whole path last) ends in the path and in the key. NFC never
// composes or reorders across "/" (a starter that composes with nothing) and lowercasing
// maps one character at a time, so folding component by component gives the key of the
// whole text, and the key of each prefix is a prefix of the path's key.
struct FoldedPath {
  std::string key;
  std::vector<std::pair<std::size_t, std::size_t>> prefix_ends;  // (in the path, in the key)
};

FoldedPath fold_path(std::string_view path) {
  FoldedPath out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    if (start > 0) out.key += '/';
    out.key += fold_key(path.substr(start, end == std::string_view::npos ? end : end - start));
    out.prefix_ends.emplace_back(end == std::string_view::npos ? path.size() : end, out.key.size());
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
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
  std::vector<FoldedPath> folded;
  folded.reserve(paths.size());
  std::set<std::string, std::less<>> file_keys;
  std::map<std::string, std::string_view, std::less<>> spelling_of_key;  // first prefix seen per key

  for (const std::string& path : paths) {
    VERROW_TRY(validate_path(path));
    const FoldedPath& path_folded = folded.emplace_back(fold_path(path));
    file_keys.insert(path_folded.key);
    for (auto [path_end, key_end] : path_folded.prefix_ends) {
      std::string_view spelling = std::string_view(path).substr(0, path_end);
      auto [at, inserted] = spelling_of_key.try_emplace(path_folded.key.substr(0, key_end), spelling);
      if (!inserted && at->second != spelling)
        return fail("case or Unicode filename collision: " + std::string(at->second) + " and " +
                    std::string(spelling));
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const FoldedPath& path_folded = folded[i];
    for (std::size_t k = 0; k + 1 < path_folded.prefix_ends.size(); ++k)
      if (file_keys.contains(std::string_view(path_folded.key).substr(0, path_folded.prefix_ends[k].second)))
        return fail("file/directory collision at " + paths[i]);
  }
  return {};
}

}  // namespace model

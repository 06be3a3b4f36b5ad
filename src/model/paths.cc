#include "model/paths.h"
#include "model/fs/files.h"

#include <map>
#include <set>
#include <utility>

#include "model/core/text.h"

namespace model {

namespace {

Status validate_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > largest_component)
    return fail("unsupported path component");
  if (name.back() == ' ' || name.back() == '.' || name.find(':') != std::string_view::npos)
    return fail("filename is not portable to macOS");
  if (fold_key(name) == state_dir_name || name.starts_with(temp_prefix)) return fail("reserved path");
  return {};
}

}  // namespace

// The fold key of a path and where each of its prefixes (first k components joined by
// "/", shortest first, the whole path last) ends in the path and in the key. NFC never
// composes or reorders across "/" (a starter that composes with nothing) and lowercasing
// maps one character at a time, so folding component by component gives the key of the
// whole text, and the key of each prefix is a prefix of the path's key.
struct FoldedPath {
  std::string key;
  std::vector<std::pair<std::size_t, std::size_t>> prefix_ends;  // (in the path, in the key)
};

namespace {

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
  VERROW_TRY(PathSet::of(paths));
  return {};
}

Result<PathSet> PathSet::of(const std::vector<std::string>& paths) {
  PathSet set;
  for (const std::string& path : paths) {
    VERROW_TRY(validate_path(path));
    FoldedPath folded = fold_path(path);
    VERROW_TRY(set.check_spellings(path, folded));
    set.insert(path, folded);
  }
  // With one spelling per fold key, a prefix folds like a held file only when it is one.
  for (const std::string& path : paths)
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (set.paths_.contains(std::string_view(path).substr(0, slash)))
        return fail("file/directory collision at " + path);
  return set;
}

Status PathSet::check_added(std::string_view path) const {
  VERROW_TRY(check_spellings(path, fold_path(path)));
  // A held path below `path` comes before `path` in the order checked; the first in byte
  // order is named, and with one spelling per key it starts with `path` and "/" exactly.
  std::string directory = std::string(path) + '/';
  if (auto below = paths_.lower_bound(directory); below != paths_.end() && below->starts_with(directory))
    return fail("file/directory collision at " + *below);
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (paths_.contains(path.substr(0, slash))) return fail("file/directory collision at " + std::string(path));
  return {};
}

Status PathSet::check_spellings(std::string_view path, const FoldedPath& folded) const {
  for (auto [path_end, key_end] : folded.prefix_ends) {
    auto held = prefixes_.find(std::string_view(folded.key).substr(0, key_end));
    std::string_view spelling = path.substr(0, path_end);
    if (held != prefixes_.end() && held->second.spelling != spelling)
      return fail("case or Unicode filename collision: " + held->second.spelling + " and " + std::string(spelling));
  }
  return {};
}

void PathSet::insert(const std::string& path) {
  if (!paths_.contains(path)) insert(path, fold_path(path));
}

void PathSet::insert(const std::string& path, const FoldedPath& folded) {
  if (!paths_.insert(path).second) return;
  for (auto [path_end, key_end] : folded.prefix_ends) {
    auto [at, added] = prefixes_.try_emplace(folded.key.substr(0, key_end));
    if (added) at->second.spelling = path.substr(0, path_end);
    ++at->second.paths;
  }
}

void PathSet::erase(const std::string& path) {
  if (paths_.erase(path) == 0) return;
  FoldedPath folded = fold_path(path);
  for (auto [path_end, key_end] : folded.prefix_ends) {
    auto at = prefixes_.find(std::string_view(folded.key).substr(0, key_end));
    if (--at->second.paths == 0) prefixes_.erase(at);
  }
}

}  // namespace model

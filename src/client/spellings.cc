#include "client/spellings.h"

#include <string_view>

#include "model/paths.h"

namespace client {
namespace {

// Calls `each` with every directory on the way to `path` ("a", then "a/b" for "a/b/c").
template <class Each>
void for_each_directory(std::string_view path, Each&& each) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    each(path.substr(0, slash));
}

std::string_view last_component(std::string_view dir) {
  const std::size_t slash = dir.rfind('/');
  return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

std::set<std::string> server_spelled_directories(const LocalScan& local, const model::Manifest& manifest,
                                                 const std::map<std::string, model::Entry>& base) {
  // The server's live paths pass the path-set check: one spelling per fold key.
  std::map<std::string, std::string, std::less<>> server;  // fold key -> server's spelling
  for (const auto& [path, entry] : manifest.files)
    if (entry.content)
      for_each_directory(path, [&](std::string_view dir) { server.try_emplace(model::fold_key(dir), dir); });
  std::set<std::string, std::less<>> agreed;
  for (const auto& [path, entry] : base)
    if (entry.content) for_each_directory(path, [&](std::string_view dir) { agreed.emplace(dir); });

  // Decided once per local directory: its spelling to be, written whole.
  std::map<std::string, std::string, std::less<>> spelled;
  for (const auto& entry : local)
    for_each_directory(entry.first, [&](std::string_view dir) {
      if (spelled.contains(dir)) return;
      const std::string_view above = dir.substr(0, dir.size() - last_component(dir).size());
      std::string to_be = above.empty() ? std::string() : spelled.find(above.substr(0, above.size() - 1))->second;
      if (!to_be.empty()) to_be += '/';
      auto found = server.find(model::fold_key(dir));
      const bool takes_server = found != server.end() && last_component(found->second) != last_component(dir) &&
                                !agreed.contains(found->second);
      to_be += takes_server ? last_component(found->second) : last_component(dir);
      spelled.emplace(std::string(dir), std::move(to_be));
    });
  // A directory whose own name stays is respelled with the one above it.
  std::set<std::string> changed;
  for (const auto& [dir, to_be] : spelled)
    if (last_component(dir) != last_component(to_be)) changed.insert(to_be);
  return changed;
}

model::Result<bool> take_server_spellings(LocalFolder& folder, const LocalScan& local,
                                          const model::Manifest& manifest,
                                          const std::map<std::string, model::Entry>& base) {
  bool renamed = false;
  for (const std::string& dir : server_spelled_directories(local, manifest, base))
    if (VERROW_TRY(folder.respell_directory(dir))) renamed = true;
  return renamed;
}

}  // namespace client

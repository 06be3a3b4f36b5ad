/*
 * Loads one account's store from its folder under the server root. It reads the manifest, refuses
 * any store protocol other than 1, and builds two things kept beside the manifest: the path set of
 * live files and the record of written entry texts.
 */
#include <vector>

#include "accounts/create.h"
#include "accounts/server_files.h"
#include "model/json_file.h"
#include "model/paths.h"
#include "server/store.h"

namespace server {

model::Result<AccountStore> load_store(const std::filesystem::path& root, std::string_view id) {
  std::filesystem::path dir = VERROW_TRY(accounts::account_root(root, id));
  auto manifest = VERROW_TRY(model::read_json<model::Manifest>(accounts::manifest_file(dir)));
  if (manifest.protocol != 1) return model::fail("unsupported store protocol");
  // Deleted entries are history only; collisions matter among files that exist.
  std::vector<std::string> live;
  for (const auto& [path, entry] : manifest.files)
    if (entry.content) live.push_back(path);
  // PathSet::of can fail; that failure is returned, and no store is loaded.
  model::PathSet live_set = VERROW_TRY(model::PathSet::of(live));
  model::EntryTexts written;
  written.update(manifest.files);
  return AccountStore{
      .root = std::move(dir), .manifest = std::move(manifest), .written = std::move(written), .live = std::move(live_set)};
}

}  // namespace server

// A path changed on both sides: neither version may be lost. The local version is kept
// beside the file under a conflict name and committed under it; the server's version then
// takes the file's own name (the local one also going to a recovery folder on the way).

#include "client/file_ops.h"
#include "client/layout.h"
#include "client/scan.h"
#include "client/session.h"
#include "model/paths.h"
#include "model/uuid.h"

namespace client {

namespace {

// Whether `manifest` holds a live conflict copy of `path` with the content `local`.
bool holds_conflict_copy(const model::Manifest& manifest, const std::string& path, const model::Content& local) {
  for (const auto& [name, entry] : manifest.files)
    if (entry.content == local && layout::is_conflict_copy(name, path)) return true;
  return false;
}

}  // namespace

model::Status Session::resolve_conflict(const std::string& path, const model::Content& local,
                                        const model::Manifest& manifest) {
  auto found = manifest.files.find(path);
  const model::Entry* remote = found == manifest.files.end() ? nullptr : &found->second;
  // Without a server entry the pass stops after the copy, and would make one more on every
  // pass: one copy of this content on the server is enough.
  if (!remote && holds_conflict_copy(manifest, path, local)) return model::fail("conflict requires a server entry");
  std::string copy_path = VERROW_TRY(layout::conflict_path(path, config.invitation.device, model::new_uuid()));
  // The path rule and the symbolic-link checks apply to the new name too; a name that the
  // tag pushes over the component limit fails here.
  auto destination = VERROW_TRY(model::checked_join(config.folder, copy_path, true));
  if (anything_at(destination)) return model::fail("conflict destination exists");
  auto source = VERROW_TRY(model::checked_join(config.folder, path, false));
  VERROW_TRY(copy_durably(source, destination));
  // A copy that differs stays where it is; the next pass takes it for a new local file.
  if (!VERROW_TRY(holds(*looks_, destination, local, model::Hashes::chunk_ids)))
    return model::fail("file changed during conflict copy");

  VERROW_TRY(upload(copy_path, local.chunks));
  model::Entry entry = VERROW_TRY(commit(copy_path, std::nullopt, local));
  state.files[copy_path] = std::move(entry);
  VERROW_TRY(save_change(copy_path));

  if (!remote) return model::fail("conflict requires a server entry");
  return download(path, local, *remote);
}

}  // namespace client

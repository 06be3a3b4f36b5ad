// A path changed on both sides: neither version may be lost. The local version is kept
// beside the file under a conflict name and committed under it; the server's version then
// takes the file's own name (the local one also going to a recovery folder on the way).

#include "client/file_ops.h"
#include "client/layout.h"
#include "client/scan.h"
#include "client/session.h"
#include "model/paths.h"
#include "model/core/uuid.h"

namespace client {

namespace {

// Whether `entries` holds a conflict copy of `path` with the content `local`.
bool holds_conflict_copy(const std::map<std::string, model::Entry>& entries, const std::string& path,
                         const model::Content& local) {
  for (const auto& [name, entry] : entries)
    if (entry.content == local && layout::is_conflict_copy(name, path)) return true;
  return false;
}

// A conflict copy of `path` with the content `local` in the folder as scanned.
const std::string* scanned_conflict_copy(const LocalScan& scanned, const std::string& path,
                                         const model::Content& local) {
  for (const auto& [name, content] : scanned)
    if (content == local && layout::is_conflict_copy(name, path)) return &name;
  return nullptr;
}

}  // namespace

model::Status Session::resolve_conflict(const std::string& path, const model::Content& local,
                                        const model::Manifest& manifest, const LocalScan& scanned) {
  auto found = manifest.files.find(path);
  const model::Entry* remote = found == manifest.files.end() ? nullptr : &found->second;
  // One copy per local content: a pass that failed after making it (in the download that
  // follows, or in the copy's own upload) finds it here again instead of adding another.
  // Committed already, on the server or by this pass, it needs nothing more.
  if (!holds_conflict_copy(manifest.files, path, local) && !holds_conflict_copy(state.files, path, local)) {
    if (const std::string* kept = scanned_conflict_copy(scanned, path, local)) {
      // A copy in the folder that is not committed yet is a new local file, committed when
      // the pass reaches it; but a pass without a server entry ends at this path.
      if (!remote) VERROW_TRY(commit_conflict_copy(*kept, local));
    } else {
      VERROW_TRY(make_conflict_copy(path, local));
    }
  }
  if (!remote) return model::fail("conflict requires a server entry");
  return download(path, local, *remote);
}

model::Status Session::make_conflict_copy(const std::string& path, const model::Content& local) {
  std::string copy_path = VERROW_TRY(layout::conflict_path(path, config.invitation.device, model::new_uuid()));
  // The path rule and the symbolic-link checks apply to the new name too; a name that the
  // tag pushes over the component limit fails here.
  auto destination = VERROW_TRY(model::checked_join(config.folder, copy_path, true));
  if (anything_at(destination)) return model::fail("conflict destination exists");
  auto source = VERROW_TRY(model::checked_join(config.folder, path, false));
  // Written under a temporary name and renamed only once whole and checked: a copy cut
  // short by a stop or a full disk would otherwise be taken for a new file and spread.
  // One that differs is a mix of two versions and goes; the file itself is decided again.
  VERROW_TRY(copy_atomically(source, destination, [&](const std::filesystem::path& copy) -> model::Status {
    if (!VERROW_TRY(holds(*looks_, copy, local, model::Hashes::chunk_ids)))
      return model::fail("file changed during conflict copy");
    return {};
  }));
  return commit_conflict_copy(copy_path, local);
}

model::Status Session::commit_conflict_copy(const std::string& copy_path, const model::Content& local) {
  VERROW_TRY(upload(copy_path, local.chunks));
  model::Entry entry = VERROW_TRY(commit(copy_path, std::nullopt, local));
  state.files[copy_path] = std::move(entry);
  return save_change(copy_path);
}

}  // namespace client

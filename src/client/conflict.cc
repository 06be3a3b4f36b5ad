// A path changed on both sides: neither version may be lost. The local version is kept
// beside the file under a conflict name and committed under it; the server's version then
// takes the file's own name (the local one also going to a recovery folder on the way).

#include <set>

#include "client/file_ops.h"
#include "client/layout.h"
#include "client/looks.h"
#include "client/messages.h"
#include "client/session.h"
#include "model/fs/files.h"
#include "model/paths.h"
#include "model/core/uuid.h"

namespace client {

namespace {

// Whether `entries` holds, outside `removed`, a conflict copy of `path` in `within` with
// the content `local`.
bool holds_conflict_copy(const std::map<std::string, model::Entry>& entries, const std::string& path,
                         std::string_view within, const model::Content& local, const std::set<std::string>& removed) {
  for (const auto& [name, entry] : entries)
    if (entry.content == local && !removed.contains(name) && layout::is_conflict_copy_in(name, path, within))
      return true;
  return false;
}

// A conflict copy of `path` in `within` with the content `local` in the folder as scanned,
// outside `removed`.
const std::string* scanned_conflict_copy(const LocalScan& scanned, const std::string& path, std::string_view within,
                                         const model::Content& local, const std::set<std::string>& removed) {
  for (const auto& [name, content] : scanned)
    if (content == local && !removed.contains(name) && layout::is_conflict_copy_in(name, path, within)) return &name;
  return nullptr;
}

// The directory where a conflict copy of `path` can live: its own, unless the server now
// holds a file in the place of it or of a directory above it (a folder replaced by a
// file elsewhere); then the nearest directory above that file. Names compared as a Mac
// compares them.
std::string copy_directory(const std::string& path, const model::Manifest& manifest,
                           const std::set<std::string>& removed) {
  std::set<std::string> server_files;
  for (const auto& [name, entry] : manifest.files)
    if (entry.content && !removed.contains(name)) server_files.insert(model::fold_key(name));
  std::size_t kept = 0;  // the length of the directory found so far
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (server_files.contains(model::fold_key(std::string_view(path).substr(0, slash)))) break;
    kept = slash;
  }
  if (path.find('/') == std::string::npos) return {};
  return path.substr(0, kept);
}

}  // namespace

model::Status Session::resolve_conflict(const std::string& path, const model::Content& local,
                                        const model::Manifest& manifest, const LocalScan& scanned,
                                        const std::set<std::string>& removed) {
  auto found = manifest.files.find(path);
  const model::Entry* remote = found == manifest.files.end() ? nullptr : &found->second;
  const std::string within = copy_directory(path, manifest, removed);
  // One copy per local content: a pass that failed after making it (in the download that
  // follows, or in the copy's own upload) finds it here again instead of adding another.
  // Committed already, on the server or by this pass, it needs nothing more. A copy that
  // this pass removes (the user kept that version and deleted the copy) counts for
  // nothing: the version would be gone with it.
  if (!holds_conflict_copy(manifest.files, path, within, local, removed) &&
      !holds_conflict_copy(state.files, path, within, local, removed)) {
    if (const std::string* kept = scanned_conflict_copy(scanned, path, within, local, removed)) {
      // A copy in the folder that is not committed yet is a new local file, committed when
      // the pass reaches it; but a pass without a server entry ends at this path.
      if (!remote) VERROW_TRY(commit_conflict_copy(*kept, local));
    } else {
      VERROW_TRY(make_conflict_copy(path, within, local));
    }
  }
  if (!remote) return messages::fail_about(messages::conflict_needs_server_entry, path);
  return messages::about(download(path, local, *remote), path);
}

model::Status Session::make_conflict_copy(const std::string& path, const std::string& within,
                                          const model::Content& local) {
  using messages::about;
  std::string copy_path =
      VERROW_TRY(about(layout::conflict_path_in(path, within, config.invitation.device, model::new_uuid()), path));
  // The path rule and the symbolic-link checks apply to the new name too.
  auto destination = VERROW_TRY(about(model::checked_join(config.folder, copy_path, true), path));
  if (model::exists_followed(destination)) return messages::fail_about("conflict destination exists", path);
  auto source = VERROW_TRY(about(model::checked_join(config.folder, path, false), path));
  // Written under a temporary name and renamed only once whole and checked: a copy cut
  // short by a stop or a full disk would otherwise be taken for a new file and spread.
  // One that differs is a mix of two versions and goes; the file itself is decided again.
  VERROW_TRY(about(copy_atomically(source, destination,
                                   [&](const std::filesystem::path& copy) -> model::Status {
                                     if (!VERROW_TRY(holds(*looks_, copy, local, model::Hashes::chunk_ids)))
                                       return model::fail("file changed during conflict copy");
                                     return {};
                                   }),
                   path));
  return commit_conflict_copy(copy_path, local);
}

// Its failures name the copy: that is the file the server refused or the disk held back.
model::Status Session::commit_conflict_copy(const std::string& copy_path, const model::Content& local) {
  VERROW_TRY(messages::about(upload(copy_path, local.chunks), copy_path));
  model::Entry entry = VERROW_TRY(commit(copy_path, std::nullopt, local));
  state.files[copy_path] = std::move(entry);
  return messages::about(save_change(copy_path), copy_path);
}

}  // namespace client

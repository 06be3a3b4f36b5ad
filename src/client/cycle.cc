// One sync pass and the decision for each path.

#include <set>
#include <vector>

#include "client/decision.h"
#include "client/layout.h"
#include "client/messages.h"
#include "client/session.h"
#include "client/spellings.h"
#include "model/core/clock.h"
#include "model/json_file.h"
#include "model/paths.h"

namespace client {

namespace {

// Live paths of `manifest`, in byte order: the entries that hold a content.
std::vector<std::string> live_paths(const model::Manifest& manifest) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : manifest.files)
    if (entry.content) paths.push_back(path);
  return paths;
}

// Every path that has a base entry, a local file or a server entry, once each, in byte
// order.
std::set<std::string> paths_to_decide(const LocalScan& local, const model::Manifest& manifest,
                                      const std::map<std::string, model::Entry>& base) {
  std::set<std::string> paths;
  for (const auto& entry : base) paths.insert(entry.first);
  for (const auto& entry : local) paths.insert(entry.first);
  for (const auto& entry : manifest.files) paths.insert(entry.first);
  return paths;
}

template <class Map>
const typename Map::mapped_type* lookup(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<model::Content> scanned_content(const LocalScan& local, const std::string& path) {
  if (const model::Content* found = lookup(local, path)) return *found;
  return std::nullopt;
}

// Whether carrying out `action` takes the path away: its local file (a download or a
// conflict ending in the server's deletion) or its live server entry (a committed
// deletion).
bool removes(Action action, const std::optional<model::Content>& scanned, const model::Entry* remote) {
  switch (action) {
    case Action::download:
    case Action::conflict: return remote && !remote->content;
    case Action::upload: return !scanned;
    default: return false;
  }
}

// Every path to decide with its decision, the removals first and then the rest, each in
// byte order: a name given up (Notes.txt, a directory x) is gone on both sides before the
// name that takes its place (notes.txt, a file x) is uploaded or installed.
std::vector<Planned> plan(const LocalScan& local, const model::Manifest& manifest,
                          const std::map<std::string, model::Entry>& base) {
  std::vector<Planned> removals, others;
  for (const std::string& path : paths_to_decide(local, manifest, base)) {
    std::optional<model::Content> scanned = scanned_content(local, path);
    const model::Entry* remote = lookup(manifest.files, path);
    Action action = decide(scanned, remote, lookup(base, path));
    bool removal = removes(action, scanned, remote);
    (removal ? removals : others).push_back({.path = path, .action = action, .removes = removal});
  }
  removals.insert(removals.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return removals;
}

// For each of `steps`, the upload and the download the pass will likely make after it: a
// hint for sending and fetching ahead, which the decisions themselves never take from.
std::vector<TransfersAhead> transfers_ahead(const std::vector<Planned>& steps, const LocalScan& local,
                                            const model::Manifest& manifest) {
  std::vector<TransfersAhead> ahead(steps.size());
  TransfersAhead next;
  for (std::size_t i = steps.size(); i-- > 0;) {
    ahead[i] = next;
    const std::string& path = steps[i].path;
    const model::Content* scanned = lookup(local, path);
    const model::Entry* remote = lookup(manifest.files, path);
    if (steps[i].action == Action::upload && scanned) next.upload = {path, scanned};
    if (steps[i].action == Action::download && remote->content) next.download = {path, &*remote->content};
  }
  return ahead;
}

// The paths that `steps` take away, here or on the server.
std::set<std::string> removed_by(const std::vector<Planned>& steps) {
  std::set<std::string> removed;
  for (const Planned& step : steps)
    if (step.removes) removed.insert(step.path);
  return removed;
}

}  // namespace

model::Status Session::cycle() {
  uploader_->new_pass();
  // Listings read by an earlier pass may be out of date by now.
  local_folder_->forget();
  VERROW_TRY(recover());
  // A scan that fails yields nothing, so an unreadable file is never taken for a deleted one.
  LocalScan local = VERROW_TRY(scan(config.folder, buffers_));
  // The whole pass works from this one manifest; a commit made meanwhile by another Mac
  // makes ours fail on its expected revision, and the next pass decides again.
  model::Manifest manifest = VERROW_TRY(fetch_manifest());
  // A directory renamed in case only on another Mac stays under its old spelling on a
  // volume that ignores case; once it has the server's, the folder is looked at again.
  if (VERROW_TRY(take_server_spellings(*local_folder_, local, manifest, state.files)))
    local = VERROW_TRY(scan(config.folder));
  // Decided once, from the state the pass begins with: each step changes the base entry of
  // its own path only (and adds a conflict copy's, which no other step looks at).
  const std::vector<Planned> steps = plan(local, manifest, state.files);
  const std::set<std::string> removed = removed_by(steps);
  VERROW_TRY(check_collisions(local, manifest, removed));
  const std::vector<TransfersAhead> ahead = transfers_ahead(steps, local, manifest);
  for (std::size_t i = 0; i < steps.size(); ++i) VERROW_TRY(carry_out(steps[i], local, manifest, removed, ahead[i]));
  return write_status(synced_status(model::now()));
}

model::Result<model::Manifest> Session::fetch_manifest() {
  model::Manifest manifest = VERROW_TRY(http.call<model::Manifest>({.route = "manifest"}));
  if (manifest.protocol != 1 || manifest.store_id != state.store_id)
    return model::fail("server was replaced; refusing automatic sync");
  VERROW_TRY(model::validate_path_set(live_paths(manifest)));
  return manifest;
}

// A file made here as Notes.txt while the server holds a live notes.txt would be one file
// on a Mac: stop before deciding anything. A path that the pass removes, here or on the
// server, is no longer there when a path that could collide with it arrives.
model::Status Session::check_collisions(const LocalScan& local, const model::Manifest& manifest,
                                        const std::set<std::string>& removed) const {
  std::set<std::string> both;
  for (const auto& entry : local)
    if (!removed.contains(entry.first)) both.insert(entry.first);
  for (std::string& path : live_paths(manifest))
    if (!removed.contains(path)) both.insert(std::move(path));
  return model::validate_path_set(std::vector<std::string>(both.begin(), both.end()));
}

model::Status Session::carry_out(const Planned& step, const LocalScan& local, const model::Manifest& manifest,
                                 const std::set<std::string>& removed, const TransfersAhead& ahead) {
  using messages::about;
  const std::string& path = step.path;
  const std::optional<model::Content> scanned = scanned_content(local, path);
  const model::Entry* remote = lookup(manifest.files, path);

  switch (step.action) {
    case Action::record:
      if (remote) return about(record_in_sync(path, *remote), path);
      return {};  // a base entry without server entry or file stays as it is
    case Action::download:
      return about(downloader_->download(*this, path, scanned, *remote, ahead.download ? &*ahead.download : nullptr),
                   path);
    case Action::upload:
      // Names the path itself: a refused revision does in its own words.
      return uploader_->upload_and_commit(*this, path, scanned,
                                          remote ? std::optional(remote->revision) : std::nullopt,
                                          ahead.upload ? &*ahead.upload : nullptr);
    case Action::conflict:
      return resolve_conflict(path, *scanned, manifest, local, removed);
    case Action::history_disappeared:
      return messages::fail_about(messages::history_disappeared, path);
  }
  return {};
}

// Saved only when the base entry changes: state.json then holds at every moment what it
// would hold if every in-sync path were written on every pass, without rewriting the whole
// file once per file of a quiet pass.
model::Status Session::record_in_sync(const std::string& path, const model::Entry& remote) {
  auto [it, added] = state.files.try_emplace(path, remote);
  if (!added) {
    if (it->second == remote) return {};
    it->second = remote;
  }
  return save_change(path);
}

model::Status Session::write_status(const SyncStatus& status) const {
  return model::write_json(layout::status_file(state_dir), status);
}

}  // namespace client

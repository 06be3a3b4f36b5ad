// One sync pass and the decision for each path.

#include <set>
#include <vector>

#include "client/decision.h"
#include "client/layout.h"
#include "client/session.h"
#include "model/clock.h"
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

// For each of `paths`, the upload and the download the pass will likely make after it,
// decided from the state the pass begins with: a hint for sending and fetching ahead,
// which the decisions themselves never take from.
std::vector<TransfersAhead> transfers_ahead(const std::vector<std::string>& paths, const LocalScan& local,
                                            const model::Manifest& manifest,
                                            const std::map<std::string, model::Entry>& base) {
  std::vector<TransfersAhead> ahead(paths.size());
  TransfersAhead next;
  for (std::size_t i = paths.size(); i-- > 0;) {
    ahead[i] = next;
    const model::Content* scanned = lookup(local, paths[i]);
    const model::Entry* remote = lookup(manifest.files, paths[i]);
    Action action = decide(scanned ? std::optional(*scanned) : std::nullopt, remote, lookup(base, paths[i])).action;
    if (action == Action::upload && scanned) next.upload = {paths[i], scanned};
    if (action == Action::download && remote->content) next.download = {paths[i], &*remote->content};
  }
  return ahead;
}

}  // namespace

model::Status Session::cycle() {
  uploader_->new_pass();
  VERROW_TRY(recover());
  // A scan that fails yields nothing, so an unreadable file is never taken for a deleted one.
  LocalScan local = VERROW_TRY(scan(config.folder));
  // The whole pass works from this one manifest; a commit made meanwhile by another Mac
  // makes ours fail on its expected revision, and the next pass decides again.
  model::Manifest manifest = VERROW_TRY(fetch_manifest());
  VERROW_TRY(check_collisions(local, manifest));
  const std::set<std::string> decided = paths_to_decide(local, manifest, state.files);
  const std::vector<std::string> paths(decided.begin(), decided.end());
  const std::vector<TransfersAhead> ahead = transfers_ahead(paths, local, manifest, state.files);
  for (std::size_t i = 0; i < paths.size(); ++i) VERROW_TRY(decide_path(paths[i], local, manifest, ahead[i]));
  return write_status(synced_status(model::now()));
}

model::Result<model::Manifest> Session::fetch_manifest() {
  Response answer = VERROW_TRY(http.get("manifest"));
  VERROW_TRY(expect_success(answer));
  model::Manifest manifest = VERROW_TRY(read_answer<model::Manifest>(answer));
  if (manifest.protocol != 1 || manifest.store_id != state.store_id)
    return model::fail("server was replaced; refusing automatic sync");
  VERROW_TRY(model::validate_path_set(live_paths(manifest)));
  return manifest;
}

// A file made here as Notes.txt while the server holds a live notes.txt would be one file
// on a Mac: stop before deciding anything.
model::Status Session::check_collisions(const LocalScan& local, const model::Manifest& manifest) const {
  std::set<std::string> both;
  for (const auto& entry : local) both.insert(entry.first);
  for (std::string& path : live_paths(manifest)) both.insert(std::move(path));
  return model::validate_path_set(std::vector<std::string>(both.begin(), both.end()));
}

model::Status Session::decide_path(const std::string& path, const LocalScan& local, const model::Manifest& manifest,
                                   const TransfersAhead& ahead) {
  const std::optional<model::Content> scanned = scanned_content(local, path);
  const model::Entry* remote = lookup(manifest.files, path);
  // A copy: the actions below change the base entries.
  std::optional<model::Entry> base;
  if (const model::Entry* found = lookup(state.files, path)) base = *found;

  switch (decide(scanned, remote, base ? &*base : nullptr).action) {
    case Action::record:
      if (remote) return record_in_sync(path, *remote);
      return {};  // a base entry without server entry or file stays as it is
    case Action::nothing:
      return {};
    case Action::download:
      return downloader_->download(*this, path, scanned, *remote, ahead.download ? &*ahead.download : nullptr);
    case Action::upload:
      return uploader_->upload_and_commit(*this, path, scanned,
                                          remote ? std::optional(remote->revision) : std::nullopt,
                                          ahead.upload ? &*ahead.upload : nullptr);
    case Action::conflict:
      return resolve_conflict(path, *scanned, manifest);
    case Action::history_disappeared:
      return model::fail("server history disappeared");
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

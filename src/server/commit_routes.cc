/*
 * Reads an account's state for clients and applies single commits. The history route lists the
 * history directory, parses each record, drops records beyond the manifest's revision, and sorts
 * the rest by revision.
 */
#include "server/commit_routes.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "accounts/server_files.h"
#include "model/json_file.h"
#include "server/apply.h"

namespace server {
namespace {

bool expected_revision_matches(const model::Manifest& manifest, const model::Commit& commit) {
  auto entry = manifest.files.find(commit.path);
  if (entry == manifest.files.end()) return !commit.expected.has_value();
  return commit.expected == entry->second.revision;
}

std::expected<std::vector<model::HistoryRecord>, ApiError> read_history(const AccountStore& store) {
  std::vector<model::HistoryRecord> records;
  std::error_code error;
  std::filesystem::directory_iterator it(accounts::history_dir(store.root), error);
  if (error) return std::unexpected(request_failed(error));
  // Iteration errors land in `error`, so it is checked again once the loop ends.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!accounts::is_history_name(it->path().filename().native())) continue;
    auto record = model::read_json<model::HistoryRecord>(it->path());
    if (!record) return std::unexpected(request_failed(record.error()));
    // An orphan of a failed manifest write; the next commit takes its revision.
    if (record->entry.revision <= store.manifest.revision) records.push_back(std::move(*record));
  }
  if (error) return std::unexpected(request_failed(error));
  // Stable, so records sharing a revision keep the directory's order.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.entry.revision < b.entry.revision;
  });
  return records;
}

}  // namespace

// Returns a copy of the manifest, so the answer can be written after the mutex is released.
std::expected<model::Manifest, ApiError> manifest(const AccountStore& store, const Caller&, const Request&) {
  return store.manifest;
}

std::expected<model::Entry, ApiError> commit(Store& store, const Caller& caller, const model::Commit& body) {
  AccountStore& account = store.stores.at(caller.account);
  if (!expected_revision_matches(account.manifest, body))
    return std::unexpected(ApiError{409, "File changed; rescan required"});
  auto applied = apply(account, store.chunk_work->reader, body, caller.device);
  if (!applied) return std::unexpected(request_failed(applied.error()));
  return std::move(*applied);
}

std::expected<std::vector<model::HistoryRecord>, ApiError> history(const AccountStore& store, const Caller&,
                                                                   const Request&) {
  return read_history(store);
}

}  // namespace server

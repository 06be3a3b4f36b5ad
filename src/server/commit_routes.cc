#include "server/commit_routes.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "accounts/server_files.h"
#include "model/json_file.h"
#include "server/apply.h"
#include "server/auth.h"
#include "accounts/server_files.h"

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
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!accounts::is_history_name(it->path().filename().native())) continue;
    auto record = model::read_json<model::HistoryRecord>(it->path());
    if (!record) return std::unexpected(request_failed(record.error()));
    // An orphan of a failed manifest write; the next commit takes its revision.
    if (record->entry.revision <= store.manifest.revision) records.push_back(std::move(*record));
  }
  if (error) return std::unexpected(request_failed(error));
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.entry.revision < b.entry.revision;
  });
  return records;
}

}  // namespace

Response manifest(StoreMutex& shared, const Headers& headers) {
  model::Manifest copy;
  {
    std::lock_guard guard(shared.mutex);
    auto caller = auth(headers, shared.store);
    if (!caller) return caller.error();
    copy = shared.store.stores.at(caller->account).manifest;
  }
  return json_answer(copy);
}

Response commit(StoreMutex& shared, const Headers& headers, const model::Commit& body) {
  model::Entry entry;
  {
    std::lock_guard guard(shared.mutex);
    auto caller = auth(headers, shared.store);
    if (!caller) return caller.error();
    AccountStore& store = shared.store.stores.at(caller->account);
    if (!expected_revision_matches(store.manifest, body)) return ApiError{409, "File changed; rescan required"};
    auto applied = apply(store, shared.chunk_reader, body, caller->device);
    if (!applied) return request_failed(applied.error());
    entry = std::move(*applied);
  }
  return json_answer(entry);
}

Response history(StoreMutex& shared, const Headers& headers) {
  std::vector<model::HistoryRecord> records;
  {
    std::lock_guard guard(shared.mutex);
    auto caller = auth(headers, shared.store);
    if (!caller) return caller.error();
    auto read = read_history(shared.store.stores.at(caller->account));
    if (!read) return read.error();
    records = std::move(*read);
  }
  return json_answer(records);
}

}  // namespace server

/*
 * Lists the account's history directory and reads each file with a history name. It drops records
 * above the manifest's revision and returns the rest sorted by revision.
 */
#include "server/history_route.h"

#include <algorithm>
#include <string>
#include <utility>

#include "accounts/server_files.h"
#include "model/fs/files.h"
#include "model/json_file.h"

namespace server {

std::expected<std::vector<model::HistoryRecord>, ApiError> history(const AccountStore& store, const Caller&,
                                                                   const Request&) {
  const std::filesystem::path dir = accounts::history_dir(store.root);
  auto names = model::list_directory(dir);
  if (!names) return std::unexpected(request_failed(names.error()));
  std::vector<model::HistoryRecord> records;
  for (const std::string& name : *names) {
    // Other files in the directory are skipped, not treated as failures.
    if (!accounts::is_history_name(name)) continue;
    auto record = model::read_json<model::HistoryRecord>(dir / name);
    // One unreadable record fails the whole answer rather than giving a partial history.
    if (!record) return std::unexpected(request_failed(record.error()));
    // An orphan of a failed manifest write; the next commit takes its revision.
    if (record->entry.revision <= store.manifest.revision) records.push_back(std::move(*record));
  }
  // The stable sort keeps directory order among records of equal revision.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.entry.revision < b.entry.revision;
  });
  return records;
}

}  // namespace server

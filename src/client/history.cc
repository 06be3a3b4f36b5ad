/*
 * Lists the account's history through the session's HTTPS client, and restores a revision by
 * committing its old content again over the path's current revision, then reporting the new
 * revision on standard output.
 */
#include "client/session.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "model/fs/files.h"

namespace client {

model::Result<std::vector<model::HistoryRecord>> Session::history() {
  // The server has already left out unfinished records and ordered the rest.
  return http.call<std::vector<model::HistoryRecord>>({.route = "history"});
}

model::Status Session::restore(std::uint64_t revision) {
  std::vector<model::HistoryRecord> records = VERROW_TRY(history());
  auto chosen = std::ranges::find_if(records, [&](const auto& record) { return record.entry.revision == revision; });
  if (chosen == records.end()) return model::fail("revision not found");
  if (!chosen->entry.content) return model::fail("this revision is a deletion; choose an earlier revision");

  // The expected revision comes from a freshly fetched manifest, so the commit is made against the
  // path's current state rather than the history's.
  model::Manifest manifest = VERROW_TRY(fetch_manifest());
  // A deletion entry is still the path's current revision.
  std::optional<std::uint64_t> expected;
  if (auto current = manifest.files.find(chosen->path); current != manifest.files.end())
    expected = current->second.revision;
  model::Entry restored = VERROW_TRY(commit(chosen->path, expected, chosen->entry.content));

  // The printed revision is the new one the commit returned, not the restored `revision`.
  std::string sentence = "Restored " + chosen->path + " as server revision " + std::to_string(restored.revision) +
                         ". All Macs will receive it on their next scan.\n";
  return model::write_all(STDOUT_FILENO, sentence);
}

}  // namespace client

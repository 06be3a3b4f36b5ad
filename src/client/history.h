#pragma once
// The server's version history of the account, and making an old version current again.
// Both work on an open paired folder but leave the folder and its state alone.

#include <cstdint>
#include <vector>

#include "client/session.h"
#include "model/error.h"
#include "model/records.h"

namespace client {

// Every history record of the account, ascending by revision as the server sends it
// (GET /v1/history). Errors: the HTTPS client's.
model::Result<std::vector<model::HistoryRecord>> history(Session& session);

// Commits the content of the history entry with exactly `revision` again, against the
// path's current revision in a freshly fetched manifest (none when the manifest does not
// list the path), and writes "Restored {path} as server revision {new revision}. All Macs
// will receive it on their next scan." and a line feed to standard output. Nothing is
// uploaded (the server keeps every chunk) and nothing local changes: every Mac's next
// pass downloads the restored version. Errors: "revision not found"; "this revision is a
// deletion; choose an earlier revision"; those of Session::fetch_manifest and
// Session::commit; the write error of standard output.
model::Status restore(Session& session, std::uint64_t revision);

}  // namespace client

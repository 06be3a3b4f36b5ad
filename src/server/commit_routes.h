#pragma once
// GET /v1/manifest, POST /v1/commit and GET /v1/history: the state of an account's files.

#include "model/records.h"
#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// 200 with the caller's whole Manifest, deletion entries included; the 401 of auth.
Response manifest(StoreMutex& shared, const Headers& headers);

// Commits one path for the caller's account. Accepted only against the revision the client
// saw: `expected` must be the path's entry's revision (deletion entries count), or absent
// when the manifest has no entry for it; else 409 "File changed; rescan required", with
// nothing written or logged. Then `apply`: 200 with the new Entry, or request_failed of
// its error. The check and the apply are one step under the store mutex.
Response commit(StoreMutex& shared, const Headers& headers, const model::Commit& body);

// 200 with every history record of the caller's account up to the manifest's revision,
// ascending by revision (a stable sort over the directory's order). Only names with the
// extension "json" are read; a listing, read or parse failure is request_failed of it. A
// record above the manifest's revision, left by a failed manifest write, is not shown.
Response history(StoreMutex& shared, const Headers& headers);

}  // namespace server

#pragma once
// GET /v1/manifest, POST /v1/commit and GET /v1/history: the state of an account's files.

#include <expected>
#include <vector>

#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// Each is called under the store mutex for an authenticated caller (as_device) with the
// caller's account store; the answer is written as JSON after the mutex is released.

// The caller's whole Manifest, deletion entries included.
std::expected<model::Manifest, ApiError> manifest(const AccountStore& store, const Caller& caller,
                                                  const Request& request);

// Commits one path for the caller's account. Accepted only against the revision the client
// saw: `expected` must be the path's entry's revision (deletion entries count), or absent
// when the manifest has no entry for it; else 409 "File changed; rescan required", with
// nothing written or logged. Then `apply`: the new Entry, or request_failed of its error.
// The check and the apply are one step under the store mutex.
std::expected<model::Entry, ApiError> commit(Store& store, const Caller& caller, const model::Commit& body);

// Every history record of the caller's account up to the manifest's revision, ascending by
// revision (a stable sort over the directory's order). Only names with the extension
// "json" are read; a listing, read or parse failure is request_failed of it. A record
// above the manifest's revision, left by a failed manifest write, is not shown.
std::expected<std::vector<model::HistoryRecord>, ApiError> history(const AccountStore& store, const Caller& caller,
                                                                   const Request& request);

}  // namespace server

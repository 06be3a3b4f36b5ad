#pragma once
// POST /v1/commit: one change to one path of an account's files.

#include <expected>

#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// Commits one path for the caller's account, under the store mutex for an authenticated
// caller (as_device). Accepted only against the revision the client saw: `expected` must
// be the path's entry's revision (deletion entries count), or absent when the manifest has
// no entry for it; else 409 "File changed; rescan required", with nothing written or
// logged. Then `apply`: the new Entry, or request_failed of its error. The check and the
// apply are one step under the store mutex; the answer is written as JSON after the mutex
// is released.
std::expected<model::Entry, ApiError> commit(Store& store, const Caller& caller, const model::Commit& body);

}  // namespace server

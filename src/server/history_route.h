#pragma once
// GET /v1/history: every revision of an account's files.

#include <expected>
#include <vector>

#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// Every history record of the caller's account up to the manifest's revision, ascending by
// revision (a stable sort over the directory's order). Only names with the extension
// "json" are read; a listing, read or parse failure is request_failed of it. A record
// above the manifest's revision, left by a failed manifest write, is not shown. Called
// under the store mutex for an authenticated caller (as_device) with the caller's account
// store; the answer is written as JSON after the mutex is released.
std::expected<std::vector<model::HistoryRecord>, ApiError> history(const AccountStore& store, const Caller& caller,
                                                                   const Request& request);

}  // namespace server

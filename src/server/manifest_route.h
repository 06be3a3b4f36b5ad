#pragma once
// GET /v1/manifest: the current state of an account's files.

#include <expected>

#include "model/records.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// The caller's whole Manifest, deletion entries included. Called under the store mutex for
// an authenticated caller (as_device) with the caller's account store; the answer is
// written as JSON after the mutex is released.
std::expected<model::Manifest, ApiError> manifest(const AccountStore& store, const Caller& caller,
                                                  const Request& request);

}  // namespace server

#pragma once
// Account self-service through the server, on an open paired folder: the signed-in
// account, creating another account (administrators only) and changing this account's
// username and password. The server's error texts are never shown; each operation turns
// the statuses it knows into its own messages.

#include "client/session.h"
#include "model/account_requests.h"
#include "model/error.h"
#include "model/records.h"

namespace client {

// The caller's account (GET /v1/account). Errors: the HTTPS client's.
model::Result<model::AccountInfo> account_info(Session& session);

// Creates the account `account` (POST /v1/admin/accounts) and returns it. Errors:
// "Administrator access required" (403); "Account could not be created; check username
// availability and use a password of at least 12 characters" (400); the HTTPS client's.
model::Result<model::AccountInfo> account_create(Session& session, const model::NewAccount& account);

// Gives the signed-in account the username and password of `change` (POST
// /v1/account/password) and returns it. When the account already had a password the
// server signs out its other devices; this one stays. Errors: "Current password is
// incorrect" (401); "Account could not be updated; check username availability and use a
// password of at least 12 characters" (400); the HTTPS client's.
model::Result<model::AccountInfo> account_password(Session& session, const model::ChangePassword& change);

}  // namespace client

#pragma once
// Signing a paired Mac in again: new device credentials of the same account replace the
// old ones in the config file, and the old device is signed out.

#include <filesystem>

#include "client/records.h"
#include "model/core/error.h"

namespace client {

// Opens the folder of `config` (Session::open, whose errors are returned and whose lock
// is held throughout), signs in with `credentials` against the configured server (server
// id: the invitation's, or its store id when it has none; errors as client::sign_in),
// then:
// - new credentials of another store: signs the new device out again, whatever comes of
//   that, and fails with "This folder belongs to a different account; credentials were
//   not changed", the config file untouched;
// - otherwise rewrites the config file with the new invitation (folder and interval kept;
//   a write error is returned and nothing is signed out), then signs the old device out,
//   ignoring the outcome.
// state.json is never changed.
model::Status relogin(const std::filesystem::path& config, const Credentials& credentials);

}  // namespace client

#pragma once
// Pairing: the step that makes a folder of this Mac the sync folder of one account. The
// folder's state directory and its first state come first, the config file last, so a
// config file always names a folder that is paired; a pairing that fails leaves no state
// that would refuse the same pairing again.

#include <filesystem>

#include "model/core/error.h"
#include "model/records.h"

namespace client {

// Refuses a folder (canonical) that lies inside a paired folder ("choose a folder outside
// the paired folder {path}") or holds one ("choose a folder that holds no paired folder;
// {path} is paired"). A paired folder is one with a ".verrow" directory.
model::Status check_not_nested(const std::filesystem::path& folder);

// Pairs `folder` with `invitation` and writes the config file `config`. Stops at the first
// failure, in this order:
// - "client already configured": something is at `config`;
// - "invalid invitation": protocol not 1, or an empty token;
// - the endpoint check of the server address;
// - "folder must be an absolute path";
// - a missing `folder` is created with its parents, and stays created whatever follows;
// - "choose a real directory": not a directory, or a symbolic link to one;
// - "choose a dedicated shared folder": the folder, resolved, is the root or HOME;
// - check_not_nested's refusals;
// - the HTTPS client's errors while the server's manifest is fetched with the token;
// - "wrong server identity": the manifest is not protocol 1 of the invitation's store;
// - the config file's directory, made private;
// - the state directory ".verrow", made 0700 ("not a real directory: {}");
// - "this folder is already paired": it holds a state.json;
// - the folder lock;
// - writing state.json, then the config file (0600; the canonical folder, an interval of
//   5 seconds). When the config file cannot be written, state.json is removed again, so
//   the same pairing succeeds once the cause is gone.
model::Status pair(model::Invitation invitation, const std::filesystem::path& folder,
                   const std::filesystem::path& config);

}  // namespace client

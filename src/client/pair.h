#pragma once
// Pairing: the step that makes a folder of this Mac the sync folder of one account. The
// folder's state directory and its first state come first, the config file last, so a
// config file always names a folder that is paired.

#include <filesystem>

#include "model/error.h"
#include "model/records.h"

namespace client {

// True when something is at `path`, following symbolic links: a file, a directory or any
// other entry whose metadata can be read. A dangling link counts as nothing.
bool exists_followed(const std::filesystem::path& path);

// Pairs `folder` with `invitation` and writes the config file `config`, stopping at the
// first failure, in this order: "client already configured" (something at `config`);
// "invalid invitation" (protocol not 1, empty token); the endpoint check of the server
// address; "folder must be an absolute path"; a missing `folder` is created with its
// parents (and stays created whatever follows); "choose a real directory" (not a
// directory, or a symbolic link to one); "choose a dedicated shared folder" (the folder,
// resolved, is the root or the HOME directory); the HTTPS client's errors while the
// server's manifest is fetched with the invitation's token; "wrong server identity" (the
// manifest is not protocol 1 of the invitation's store); the state directory ".verrow"
// (made 0700; "not a real directory: {}" when something else is there); "this folder is
// already paired" (it holds a state.json); the folder lock. Then writes state.json, makes
// the config file's directory private and writes the config file (0600), with the
// canonical folder and an interval of 5 seconds. Nothing is undone after a failure.
model::Status pair(model::Invitation invitation, const std::filesystem::path& folder,
                   const std::filesystem::path& config);

}  // namespace client

#pragma once
// The server profile file of this Mac's server, for signing in on another Mac.

#include <filesystem>

#include "model/core/error.h"

namespace client {

// Writes the new file `output` (0600) with the configured server's address and certificate
// and the server id (the invitation's, or its store id when it has none). Errors: "output
// already exists" (something at `output`, links followed); the config file's read error;
// the write error. Opens no folder, takes no lock and makes no network call, so it may run
// beside a `watch` worker.
model::Status export_profile(const std::filesystem::path& config, const std::filesystem::path& output);

}  // namespace client

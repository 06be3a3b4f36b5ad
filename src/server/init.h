#pragma once
// server-init: a new server root, made offline without a server.

#include <filesystem>

#include "model/core/error.h"
#include "model/net/socket_address.h"

namespace server {

// Makes the server root (mode 0700) with chunks/, history/, a new self-signed
// certificate and key, the owner store's manifest and a legacy-form server.json, in that
// order, server.json last. Refuses a listen IP outside the private ranges ("bind to an
// explicit private LAN address", nothing touched) and a root that has server.json
// ("server already initialised"). Takes no lock; a run that failed can be repeated.
model::Status init(const std::filesystem::path& root, const model::SocketAddress& listen);

}  // namespace server

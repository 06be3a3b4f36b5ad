#pragma once
// `verrow serve`: the HTTPS service over one server root until Ctrl-C.

#include <filesystem>

#include "model/core/error.h"

namespace server {

// Opens the server root as open_store does (lock, configuration, account stores and their
// checks, in that order), puts the state behind the store mutex and serves the route
// table on the configured listen address until a Ctrl-C has led to a graceful shutdown;
// blocks the calling thread until then. server.lock stays locked for the whole run. Every
// start-up failure is returned (after the listening line for a bind failure); success only
// after the shutdown. Later Ctrl-Cs change nothing: the drain takes its course.
model::Status serve(const std::filesystem::path& root);

}  // namespace server

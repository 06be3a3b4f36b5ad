#pragma once
// The HTTPS service: TLS on a TCP listener, HTTP/1.1 and HTTP/2 over it, both feeding one
// route table. Two worker threads run the connections; a separate blocking-task pool runs
// the route handlers.

#include <chrono>
#include <filesystem>
#include <memory>

#include "model/core/error.h"
#include "model/net/socket_address.h"
#include "server/http.h"

namespace server {

// Connections kept open at once from one peer address that never presented a known
// device's token; beyond it the oldest idle one of them is closed for a new one. A device's
// connections do not count: many Macs may share one address behind a router.
inline constexpr std::size_t peer_connection_limit = 64;

// How long open connections may go on after a graceful shutdown has started.
inline constexpr std::chrono::milliseconds drain_time_limit{10'000};

// Asks a running service to stop. Copies share one service; thread-safe.
class ShutdownHandle {
 public:
  ShutdownHandle();

  // Starts the graceful shutdown: the listener stops accepting, idle connections close at
  // once (HTTP/2 ones after a GOAWAY), open ones finish their current exchanges for at most
  // `limit` and are closed after that; handlers still waiting for the store mutex then do
  // not run. Asked before the service listens, it stops the service as soon as it does.
  // Later calls change nothing.
  void graceful_shutdown(std::chrono::milliseconds limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend model::Status run(const std::filesystem::path&, const model::SocketAddress&, Routes, ShutdownHandle);
};

// Serves `routes` over HTTPS on `listen` until a graceful shutdown has completed, then
// returns success; blocks the calling thread until then. In order: reads
// root/"certificate.pem" and root/"key.pem" (on the blocking-task pool), builds the TLS
// configuration (tls_config.h), writes "Verrow listening on https://{listen} (LAN only)" to
// standard error, starts watching for Ctrl-C (SIGINT: graceful shutdown with
// `drain_time_limit`; later ones change nothing), binds and serves. Fails, without serving,
// for an unreadable file (the error names the path), an unusable certificate or key, or a
// bind failure (after the listening line). `handle` lets the caller stop it too.
model::Status run(const std::filesystem::path& root, const model::SocketAddress& listen, Routes routes,
                  ShutdownHandle handle = ShutdownHandle());

}  // namespace server

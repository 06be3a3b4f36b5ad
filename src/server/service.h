#pragma once
// Internal to the HTTPS service: the listener, its accept loop and the worker threads'
// event loop, with the registry of the connections they serve.

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>

#include "model/error.h"
#include "server/https_service.h"
#include "server/transport.h"

namespace server::transport {

class Service {
 public:
  Service(const Routes& routes, asio::thread_pool& blocking, asio::ssl::context tls);

  // Ctrl-C starts the graceful shutdown; later ones are swallowed while the service runs.
  void shutdown_on_ctrl_c(const ShutdownHandle& handle);
  // Binds `endpoint` and starts accepting; a bind failure is the system error.
  model::Status listen(const asio::ip::tcp::endpoint& endpoint);
  // Stops accepting and shuts the connections down, closing those still open after
  // `limit`; the workers then return. Any thread.
  void stop(std::chrono::milliseconds limit);
  // Runs the service on the calling thread until nothing is left to do.
  void work();
  // Whether Ctrl-C was pressed; read once the workers have returned.
  bool interrupted() const { return interrupted_; }

 private:
  void swallow_signals();
  void accept();

  asio::io_context io_;
  Registry registry_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  asio::signal_set signals_;
  bool stopping_ = false;
  bool interrupted_ = false;
};

}  // namespace server::transport

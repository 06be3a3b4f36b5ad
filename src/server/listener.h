#pragma once
// Internal to the HTTPS service: the listener, its accept loop and the worker threads'
// event loops, with the registry of the connections they serve.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "model/core/error.h"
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
  // Runs worker `worker` (0 to worker_threads - 1) on the calling thread until nothing is
  // left to do. Worker 0 also runs the listener; a service that never listened needs only it.
  void work(std::size_t worker);
  // Whether Ctrl-C was pressed; read once the workers have returned.
  bool interrupted() const { return interrupted_; }

 private:
  void swallow_signals();
  void accept();

  // One event loop per worker thread, and each connection on one of them: a connection's
  // handlers then follow each other on one thread instead of waking the other worker for
  // every TLS record.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  // Keeps the loops without a listener running until the last connection has gone.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::size_t next_loop_ = 0;
  Registry registry_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  asio::signal_set signals_;
  bool stopping_ = false;
  bool interrupted_ = false;
  bool drained_ = false;  // the last connection has gone; on strand_
};

}  // namespace server::transport

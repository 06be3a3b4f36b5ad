/*
 * Runs the listener and the per-worker event loops of the HTTPS service. The acceptor, its retry
 * timer and the signal set live on a strand of loop 0, and stopping_ and drained_ are touched only
 * there. Each accepted connection gets a strand on the next loop in turn. stop closes the acceptor
 * and asks the registry to drain. When the registry reports the last connection gone, the signal
 * wait is cancelled and the work guards are released, so the loops run out of work and work()
 * returns.
 */
#include "server/listener.h"

#include <boost/asio/post.hpp>
#include <csignal>

#include "server/descriptor_limit.h"

namespace server::transport {
namespace {

model::Error system_error(const boost::system::error_code& error) {
  // A system-category code becomes an errno-based error; a code of any other category keeps only
  // its message.
  if (error.category() == boost::system::system_category()) return model::Error::from_errno(error.value());
  return model::Error(error.message());
}

std::vector<std::unique_ptr<asio::io_context>> make_loops() {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Concurrency hint 1: each loop is run by one thread only.
  for (std::size_t i = 0; i < worker_threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  return loops;
}

}  // namespace

Service::Service(const Routes& routes, asio::thread_pool& blocking, asio::ssl::context tls)
    : loops_(make_loops()),
      registry_(*loops_.front(), routes, blocking, connection_limit()),
      strand_(asio::make_strand(*loops_.front())),
      tls_(std::move(tls)),
      acceptor_(strand_),
      retry_timer_(strand_),
      signals_(strand_) {
  // Loop 0 gets no guard, so it returns once its own pending work is gone, as when the service
  // never listened.
  for (std::size_t i = 1; i < loops_.size(); ++i) keep_running_.push_back(asio::make_work_guard(*loops_[i]));
}

void Service::shutdown_on_ctrl_c(const ShutdownHandle& handle) {
  boost::system::error_code error;
  signals_.add(SIGINT, error);
  if (error) return handle.graceful_shutdown(drain_time_limit);
  signals_.async_wait([this, handle](const boost::system::error_code& e, int) {
    if (e) return;
    interrupted_ = true;
    handle.graceful_shutdown(drain_time_limit);
    // A wait is kept pending so later Ctrl-Cs are consumed without acting on them.
    swallow_signals();
  });
}

model::Status Service::listen(const asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  // reuse_address lets the port be bound again while connections from an earlier run linger in
  // TIME_WAIT.
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return model::fail(system_error(error));
  accept();
  return {};
}

void Service::stop(std::chrono::milliseconds limit) {
  asio::post(strand_, [this, limit] {
    // This runs on the strand, so a second stop from any thread sees the flag and does nothing.
    if (stopping_) return;
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    // Once the last connection has gone nothing is left to run and the workers return.
    registry_.stop(limit, [this] {
      asio::post(strand_, [this] {
        // A Ctrl-C whose wait had already completed may still be on its way to its
        // handler, which cancel cannot reach: the flag keeps it from waiting again.
        drained_ = true;
        signals_.cancel();
        for (auto& guard : keep_running_) guard.reset();
      });
    });
  });
}

void Service::work(std::size_t worker) {
  while (true) {
    try {
      loops_.at(worker)->run();
      return;
    } catch (const std::exception& error) {
      // An exception from a handler ends run(). It is logged and the loop is run again, so one
      // failing request does not end the worker.
      request_failed(error.what());
    }
  }
}

void Service::swallow_signals() {
  if (drained_) return;
  signals_.async_wait([this](const boost::system::error_code& e, int) {
    if (!e) swallow_signals();
  });
}

void Service::accept() {
  // Round robin: with two loops, successive accepts go to loops 0, 1, 0, 1.
  asio::io_context& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(asio::make_strand(loop), [this](const boost::system::error_code& error,
                                                        asio::ip::tcp::socket socket) {
    // After stop the acceptor is closed; the aborted accept ends here and the accept loop is not
    // restarted.
    if (stopping_) return;
    if (error) {
      // Out of descriptors, or a connection that died while queued: try again shortly.
      retry_timer_.expires_after(std::chrono::milliseconds(50));
      retry_timer_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !stopping_) accept();
      });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // remote_endpoint fails if the peer has already left; that error is ignored and the address of
    // an empty endpoint is used.
    asio::ip::address peer = socket.remote_endpoint(ignored).address();
    auto connection = make_handshake(registry_, TlsStream(std::move(socket), tls_));
    connection->set_peer(peer);
    registry_.adopt(connection, peer);
    // start is posted to the connection's own executor, so it runs on that connection's loop
    // rather than on the listener's strand.
    asio::post(connection->executor(), [connection] { connection->start(); });
    accept();
  });
}

}  // namespace server::transport

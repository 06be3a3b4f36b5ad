#pragma once
// Internal to the HTTPS service (https_service.cc, http1.cc, http2.cc): what its connection
// types share. Includes Asio, so nothing outside those files includes it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/http.h"

namespace server::transport {

namespace asio = boost::asio;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
// Each connection's socket, timers and handlers run on a strand of its own.
using Executor = asio::any_io_executor;

// Protective limits. None of them can refuse a request of this system's own client, whose
// largest are a 4 MiB chunk upload and a JSON commit, sent with a handful of short headers
// over a LAN.
inline constexpr std::chrono::seconds handshake_time_limit{10};  // TLS handshake, whole
inline constexpr std::chrono::seconds header_time_limit{30};     // request head, from its first byte
inline constexpr std::chrono::seconds idle_time_limit{60};       // connection without a request or traffic
inline constexpr std::chrono::seconds transfer_time_limit{60};   // body or answer without progress
inline constexpr std::size_t header_size_limit = 64 * 1024;      // request head / HTTP/2 header list
inline constexpr std::uint32_t stream_limit = 100;               // concurrent HTTP/2 streams
inline constexpr std::chrono::seconds linger_time_limit{2};      // discarding unread input before a close

// Blocking routes hash passwords under the store mutex, so their bodies run one at a time
// anyway; a few threads are enough.
inline constexpr std::size_t blocking_threads = 4;

class Registry;

// One accepted connection, from its TLS handshake to its close. Every member function but
// the constructor and destructor runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(Registry& registry);
  virtual ~Connection();  // tells the registry that the connection has ended
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual Executor executor() = 0;
  virtual void start() = 0;
  // Graceful shutdown: no new request; the exchanges in hand finish, then the connection
  // closes. A connection without one closes at once.
  virtual void shut_down() = 0;
  // Closes the connection at once.
  virtual void close() = 0;

 protected:
  Registry& registry_;
};

// The live connections of a running service and what they share. adopt and ended may be
// called from any thread.
class Registry {
 public:
  Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking);

  const Routes& routes() const { return routes_; }
  asio::thread_pool& blocking() { return blocking_; }
  // Counts the connection until it ends; one adopted while the service stops is shut
  // down at once.
  void adopt(const std::shared_ptr<Connection>& connection);
  void ended();
  // Shuts every connection down gracefully and closes those still open after `limit`;
  // `drained` runs (on the registry's strand) once none is left.
  void stop(std::chrono::milliseconds limit, std::function<void()> drained);
 private:
  void check_drained();

  const Routes& routes_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::thread_pool& blocking_;
  asio::steady_timer drain_timer_;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::function<void()> drained_;
};

// Answers a complete request on its route. Worker routes run at once on the calling
// (connection) strand; blocking routes run on the blocking-task pool. Either way `done`
// gets the answer on `executor`.
void serve(Registry& registry, const Routes::Route& route, Request request, Executor executor,
           std::function<void(Response)> done);

// A connection's single deadline. Re-arming only moves a time point: the timer is set again
// when it fires before that point or must fire sooner than it is set for, so a deadline
// re-armed on every read costs no system call. Runs on the connection's strand.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(const Executor& executor) : timer_(executor) {}

  // `expired` runs unless the deadline is re-armed, disarmed or cancelled within `after`.
  // The pending wait keeps `owner` alive.
  void arm(Clock::duration after, std::shared_ptr<Connection> owner, std::function<void()> expired) {
    expiry_ = Clock::now() + after;
    expired_ = std::move(expired);
    armed_ = true;
    if (waiting_ && set_for_ <= expiry_) return;
    wait(std::move(owner));
  }
  // Nothing runs until the next arm; the timer may still wait (and keep its owner) until
  // the time it is set for.
  void disarm() { armed_ = false; }
  // Disarms and ends the pending wait now, releasing its owner.
  void cancel() {
    armed_ = false;
    if (!waiting_) return;
    waiting_ = false;
    ++generation_;
    timer_.cancel();
  }

 private:
  void wait(std::shared_ptr<Connection> owner) {
    set_for_ = expiry_;
    waiting_ = true;
    std::uint64_t generation = ++generation_;
    timer_.expires_at(set_for_);
    timer_.async_wait([this, generation, owner = std::move(owner)](const boost::system::error_code&) mutable {
      if (generation != generation_) return;  // superseded by a sooner expiry, or cancelled
      waiting_ = false;
      if (!armed_) return;
      if (Clock::now() < expiry_) return wait(std::move(owner));
      armed_ = false;
      auto expired = std::move(expired_);
      expired();
    });
  }

  asio::steady_timer timer_;
  Clock::time_point expiry_{};
  Clock::time_point set_for_{};
  std::function<void()> expired_;
  std::uint64_t generation_ = 0;
  bool armed_ = false;
  bool waiting_ = false;
};

// The two HTTP sessions; `received` holds bytes already read after the handshake.
std::shared_ptr<Connection> make_http1(Registry& registry, TlsStream stream, std::string received);
std::shared_ptr<Connection> make_http2(Registry& registry, TlsStream stream, std::string received);

}  // namespace server::transport

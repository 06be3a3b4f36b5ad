#pragma once
// Internal to the HTTPS service: what its connection types share. Includes Asio, so nothing
// outside the service's own files includes it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/body_budget.h"
#include "server/header_room.h"
#include "server/http.h"
#include "server/reset_ration.h"
#include "server/room.h"
#include "server/turn_queue.h"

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
// Decoded HTTP/2 header bytes that open streams hold beyond what each connection may hold
// of its own (a few ordinary heads): by the connections of one peer address, and by all.
inline constexpr std::size_t peer_header_room = 8 * header_size_limit;
inline constexpr std::size_t total_header_room = 64 * header_size_limit;
// Request bodies held at once (received, until their answer is out): by one HTTP/2
// connection; by one account's devices and by all devices together, and by one peer
// address and all strangers together (room.h). Beyond them a connection stops reading
// bodies (HTTP/1.1) or granting flow-control window (HTTP/2) until some are answered. The
// client sends two chunks at a time on one connection.
inline constexpr std::size_t connection_body_budget = 3 * body_limit;
inline constexpr RoomLimits device_body_room{.total = 8 * body_limit, .per_peer = 4 * body_limit};
inline constexpr RoomLimits stranger_body_room{.total = 4 * body_limit, .per_peer = 2 * body_limit};
// A body announced at least this long is read into a buffer of the route table's pool;
// others grow as they arrive.
inline constexpr std::size_t pooled_body = 1024 * 1024;
// A connection with something in hand that has made no progress (no body bytes, no request
// handed on, no answer out) for this long counts as idle when room is made for a newcomer.
inline constexpr std::chrono::seconds stall_time_limit{10};
// Answer bytes held at once, from their request's start until they have left for the
// socket: by the devices' connections together and by those of one account (whatever
// their addresses), and by strangers' together and by those of one address (room.h). A
// request whose answer may be a chunk takes a body's worth first, gives back what its
// answer turned out not to need once it is built, and the rest once it is out.
// A stranger's request is refused before any chunk is read, so strangers need little.
inline constexpr RoomLimits device_answer_room{.total = 16 * body_limit, .per_peer = 8 * body_limit};
inline constexpr RoomLimits stranger_answer_room{.total = 2 * body_limit, .per_peer = body_limit};

// Blocking routes run under the store mutex, so their bodies run one at a time anyway; a
// few threads are enough.
inline constexpr std::size_t blocking_threads = 4;
// The threads that serve the connections.
inline constexpr std::size_t worker_threads = 2;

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
  // No request in hand (none begun, or the last one answered). Any thread.
  bool idle() const { return idle_.load(std::memory_order_relaxed); }
  // Closed: nobody is left to hear an answer. Any thread.
  bool gone() const { return hearing_.ended(); }
  // Ends when the connection closes; the requests it hands on follow it.
  const Hearing& hearing() const { return hearing_; }
  // A request of it carried a known device's token. Any thread.
  bool recognised() const { return recognised_.load(std::memory_order_relaxed); }
  // Idle, or without progress for stall_time_limit. Any thread.
  bool evictable(std::chrono::steady_clock::time_point now) const;

  // Before start: the peer's address, and the connection's accounts in the budgets.
  void set_peer(const asio::ip::address& peer);
  // Before start: a session takes over the accounts of the handshake that made it.
  void succeed(Connection& handshake);
  BodyAccount& body_room() { return *body_room_; }
  // For what may outlive the connection (a grant on its way).
  std::shared_ptr<BodyAccount> shared_body_room() const { return body_room_; }
  RoomAccount& answer_room() { return *answer_room_; }
  std::shared_ptr<RoomAccount> shared_answer_room() const { return answer_room_; }

 protected:
  void set_idle(bool idle) { idle_.store(idle, std::memory_order_relaxed); }
  void set_gone() { hearing_.end(); }
  // Once a request head is in, before its body or answer takes room: a known device's
  // token moves the connection, and the room it takes from then on, to the devices (for
  // answers, to that device's account).
  void recognise(const Headers& headers);
  // Progress, for eviction and the body's pace: `bytes` of a body that holds room arrived;
  // a body whose room is `room` arrived whole (0 for a request without one) and goes to
  // its handler; an answer went out.
  void body_received(std::size_t bytes);
  void body_whole(std::size_t room);
  void made_progress();

  Registry& registry_;

 private:
  std::atomic<bool> idle_{true};
  std::atomic<bool> recognised_{false};
  std::atomic<std::chrono::steady_clock::rep> progress_;  // time of the last progress
  std::shared_ptr<BodyAccount> body_room_;
  std::shared_ptr<RoomAccount> answer_room_;
  Hearing hearing_;
};

// The live connections of a running service and what they share. adopt and ended may be
// called from any thread.
class Registry {
 public:
  Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking, std::size_t connection_limit);

  const Routes& routes() const { return routes_; }
  asio::thread_pool& blocking() { return blocking_; }
  // The line of the blocking routes' handlers, on `blocking`.
  TurnQueue& turns() { return turns_; }
  BodyBudget& budget() { return budget_; }
  Room& answers() { return answers_; }
  ResetRations& resets() { return resets_; }
  HeaderRoom& header_room() { return header_room_; }
  // Counts the connection from `peer` until it ends; one adopted while the service stops is
  // shut down at once. Beyond `peer_connection_limit` connections from that address that
  // never presented a known device's token, or the service's connection limit in all, the
  // oldest evictable connection is closed for it (one of that address when its own bound
  // is reached; otherwise strangers' before devices'), or, with none, the new one.
  void adopt(const std::shared_ptr<Connection>& connection, const asio::ip::address& peer);
  // `session` takes the place (and the age) of the handshake `from` that made it.
  void hand_over(std::shared_ptr<Connection> from, const std::shared_ptr<Connection>& session);
  void ended();
  // Shuts every connection down gracefully and closes those still open after `limit`;
  // `drained` runs (on the registry's strand) once none is left.
  void stop(std::chrono::milliseconds limit, std::function<void()> drained);
 private:
  void check_drained();
  // Every pace_period: closes the connections whose bodies in progress kept no pace, and
  // gives the memory freed meanwhile back to the system.
  void watch_pace();

  const Routes& routes_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::thread_pool& blocking_;
  TurnQueue turns_{blocking_};
  BodyBudget budget_{device_body_room, stranger_body_room};
  Room answers_{device_answer_room, stranger_answer_room};
  ResetRations resets_;
  HeaderRoom header_room_{peer_header_room, total_header_room};
  asio::steady_timer drain_timer_;
  asio::steady_timer pace_timer_;
  bool watching_ = false;
  struct Entry {
    std::weak_ptr<Connection> connection;
    const Connection* identity;  // to find it again once the connection is gone
    asio::ip::address peer;
    bool evicted = false;  // closed for a newcomer, not yet ended
  };
  void make_room(const asio::ip::address& peer, const std::shared_ptr<Connection>& arriving);

  const std::size_t connection_limit_;
  std::vector<Entry> connections_;  // oldest first
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::function<void()> drained_;
};

// The framework's judgement of a request head, in its order: 431 for a head over
// `header_size_limit`, then the route table's 404, 405 or 415, then 413 for an announced
// length over `body_limit`. Gives the route that takes the request (`request.id` set) or
// the answer that refuses it. Both HTTP sessions call it once the head is in.
std::expected<const Routes::Route*, Response> admit(const Routes& routes, Request& request, bool head_over_limit,
                                                    std::optional<std::uint64_t> announced_length);

// Hands one complete request of `connection` to its route's handler, which runs on the
// blocking-task pool in the connection's turns (TurnQueue; every handler takes the store
// mutex, which a durable write holds through its flushes, so the worker threads never wait
// for one), unless the request can no longer be heard by the time its turn comes: a client
// that hears no answer asks again, and a change nobody hears of must not be made
// meanwhile. The request's hearing follows the connection's. `done` gets the answer on
// `executor`.
void dispatch(Registry& registry, const Routes::Route& route, Request request, Executor executor,
              std::shared_ptr<Connection> connection, std::function<void(Response)> done);

// A new connection: its TLS handshake and choice of protocol (handshake.cc), then one of
// the two HTTP sessions, given in `received` what the handshake read past its end.
std::shared_ptr<Connection> make_handshake(Registry& registry, TlsStream stream);
std::shared_ptr<Connection> make_http1(Registry& registry, TlsStream stream, std::string received);
std::shared_ptr<Connection> make_http2(Registry& registry, TlsStream stream, std::string received);

}  // namespace server::transport

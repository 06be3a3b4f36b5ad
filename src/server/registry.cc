/*
 * Tracks the live HTTPS connections on one strand, so the entry list, live count and stop state
 * are touched by one handler at a time. Each Connection holds two room accounts, one for request
 * bodies and one for answers, plus an atomic progress timestamp. Registry admits each connection
 * through adopt and, where a limit is reached, closes an older one to make room. A handshake hands
 * its entry over to its session, a pace timer closes connections whose bodies fall behind, and
 * stop shuts every connection down, then drains. Destructors report through ended, and once live_
 * reaches zero during a stop the drained callback runs once.
 */
#include <algorithm>
#include <boost/asio/post.hpp>

#include "server/free_memory.h"
#include "server/https_service.h"
#include "server/transport.h"

namespace server::transport {

namespace {

// Progress is stored as a raw tick count so that it fits in an atomic and can be read without the
// strand.
std::chrono::steady_clock::rep ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

// The rooms start under the empty peer name until set_peer supplies the address; progress starts
// at construction, so a new connection is not at once stalled.
Connection::Connection(Registry& registry)
    : registry_(registry), progress_(ticks(std::chrono::steady_clock::now())), body_room_(registry.budget().open({})),
      answer_room_(registry.answers().open({})) {}

// Withdrawing hands this connection's places in line to the waiters behind it before the registry
// is told that one fewer connection is live.
Connection::~Connection() {
  body_room_->withdraw();
  answer_room_->withdraw();
  registry_.ended();
}

// An idle connection may always be evicted; a busy one may be evicted only after going
// stall_time_limit without progress.
bool Connection::evictable(std::chrono::steady_clock::time_point now) const {
  if (idle()) return true;
  std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(progress_.load(std::memory_order_relaxed))};
  return now - last >= stall_time_limit;
}

void Connection::set_peer(const asio::ip::address& peer) {
  body_room_ = registry_.budget().open(peer.to_string());
  answer_room_ = registry_.answers().open(peer.to_string());
}

// The session takes over the handshake's room accounts, together with what they hold or wait for,
// and the handshake is left with fresh, empty ones for its destructor to withdraw.
void Connection::succeed(Connection& handshake) {
  body_room_ = std::exchange(handshake.body_room_, registry_.budget().open({}));
  answer_room_ = std::exchange(handshake.answer_room_, registry_.answers().open({}));
}

// Recognition happens at most once, and only when the routes map the headers to a device's
// account; from then on both rooms take from the devices' class.
void Connection::recognise(const Headers& headers) {
  if (recognised()) return;
  auto account = registry_.routes().device_account(headers);
  if (!account) return;
  recognised_.store(true, std::memory_order_relaxed);
  body_room_->recognise(*account);
  answer_room_->recognise(std::move(*account));
}

void Connection::body_received(std::size_t bytes) {
  body_room_->received(bytes);
  made_progress();
}

void Connection::body_whole(std::size_t room) {
  body_room_->received_whole(room);
  made_progress();
}

void Connection::made_progress() { progress_.store(ticks(std::chrono::steady_clock::now()), std::memory_order_relaxed); }

Registry::Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking,
                   std::size_t connection_limit)
    : routes_(routes), strand_(asio::make_strand(io)), blocking_(blocking), drain_timer_(strand_),
      pace_timer_(strand_), connection_limit_(connection_limit) {}

void Registry::adopt(const std::shared_ptr<Connection>& connection, const asio::ip::address& peer) {
  // Only a weak pointer is kept in the entry, so the registry never keeps a connection alive; the
  // raw pointer identifies the entry after the connection has gone.
  asio::post(strand_, [this, weak = std::weak_ptr<Connection>(connection), identity = connection.get(), peer] {
    ++live_;
    // Entries of connections already destroyed are swept before counting, so they take no place
    // against the limits.
    std::erase_if(connections_, [](const Entry& e) { return e.connection.expired(); });
    auto arriving = weak.lock();
    // The arriving connection is not yet in the list, so make_room counts only the others.
    if (arriving && !stopping_) make_room(peer, arriving);
    connections_.push_back({weak, identity, peer});
    if (!watching_ && !stopping_) watch_pace();
    if (!stopping_) return;
    // A connection accepted during a stop is still registered, so that its end is counted, and is
    // told to shut down at once.
    if (arriving) asio::post(arriving->executor(), [arriving] { arriving->shut_down(); });
  });
}

void Registry::hand_over(std::shared_ptr<Connection> from, const std::shared_ptr<Connection>& session) {
  // `from` is kept until its entry is found: an expired entry may be swept meanwhile, and
  // the session would then lose its age and address.
  asio::post(strand_, [this, from = std::move(from), weak = std::weak_ptr<Connection>(session), identity = session.get()] {
    // The session is counted as its own live connection; its destructor calls ended like any
    // other.
    ++live_;
    auto entry = std::find_if(connections_.begin(), connections_.end(),
                              [&](const Entry& e) { return e.identity == from.get(); });
    // A missing entry is treated as evicted, so the session is closed rather than left
    // unregistered.
    bool evicted = entry == connections_.end() || entry->evicted;
    if (entry != connections_.end()) {
      entry->connection = weak;
      entry->identity = identity;
    }
    if (!evicted && !stopping_) return;
    // A handshake closed for a newcomer while it was handing over: its session goes in its place.
    if (auto c = weak.lock())
      asio::post(c->executor(), [c, evicted] { evicted ? c->close() : c->shut_down(); });
  });
}

// When the arriving peer already has peer_connection_limit unrecognised connections, only that
// peer's strangers may be evicted. Otherwise, once the total reaches connection_limit_, strangers
// are tried before devices. With a limit of 3 and three non-evicted entries, counted is 3 and one
// evictable entry is closed. If none qualifies, the newcomer is closed instead.
void Registry::make_room(const asio::ip::address& peer, const std::shared_ptr<Connection>& arriving) {
  // Devices' connections do not count against their address: many Macs may share one
  // behind a router.
  std::size_t strangers_from_peer = 0;
  std::size_t counted = 0;
  for (const Entry& entry : connections_) {
    if (entry.evicted) continue;
    ++counted;
    auto c = entry.connection.lock();
    strangers_from_peer += entry.peer == peer && c && !c->recognised();
  }
  // Recognised devices are left out of this per-address count, so many devices behind one address
  // never fill it.
  bool peer_full = strangers_from_peer >= peer_connection_limit;
  if (!peer_full && counted < connection_limit_) return;
  auto now = std::chrono::steady_clock::now();
  for (bool devices : {false, true}) {
    if (devices && peer_full) break;
    for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
      if (entry->evicted || (peer_full && entry->peer != peer)) continue;
      auto victim = entry->connection.lock();
      // A connection that is still making progress is passed over, so only idle or stalled
      // connections are ever chosen.
      if (!victim || victim->recognised() != devices || !victim->evictable(now)) continue;
      asio::post(victim->executor(), [victim] { victim->close(); });
      entry->evicted = true;  // kept until it ends, for a handshake that is handing over
      return;
    }
  }
  // No victim was found, so the arriving connection itself is closed.
  asio::post(arriving->executor(), [arriving] { arriving->close(); });
}

void Registry::watch_pace() {
  watching_ = true;
  pace_timer_.expires_after(pace_period);
  pace_timer_.async_wait([this](const boost::system::error_code& error) {
    watching_ = false;
    if (error || stopping_) return;
    std::erase_if(connections_, [](const Entry& e) { return e.connection.expired(); });
    // Each live connection whose request body room reports it did not keep pace is closed on its
    // own executor.
    for (const Entry& entry : connections_)
      if (auto c = entry.connection.lock(); c && !c->body_room().kept_pace())
        asio::post(c->executor(), [c] { c->close(); });
    give_back_free_memory();
    // Nothing to watch keeps the service running: the next adoption starts it again.
    if (!connections_.empty()) watch_pace();
  });
}

// The count is changed on the strand, so a destructor running on any thread can report its end
// safely.
void Registry::ended() {
  asio::post(strand_, [this] {
    --live_;
    check_drained();
  });
}

void Registry::stop(std::chrono::milliseconds limit, std::function<void()> drained) {
  asio::post(strand_, [this, limit, drained = std::move(drained)]() mutable {
    // A second stop is ignored: its limit and callback are dropped.
    if (stopping_) return;
    stopping_ = true;
    pace_timer_.cancel();
    drained_ = std::move(drained);
    for (const Entry& entry : connections_)
      if (auto c = entry.connection.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
    drain_timer_.expires_after(limit);
    drain_timer_.async_wait([this](const boost::system::error_code& error) {
      // An error here means check_drained cancelled the timer because every connection had already
      // ended.
      if (error) return;
      for (const Entry& entry : connections_)
        if (auto c = entry.connection.lock()) asio::post(c->executor(), [c] { c->close(); });
    });
    check_drained();
  });
}

// Runs only once a stop has begun, no connection is live and a callback is still waiting. The
// callback is moved out and cleared before it is called, so it can run at most once.
void Registry::check_drained() {
  if (!stopping_ || live_ != 0 || !drained_) return;
  drain_timer_.cancel();
  auto drained = std::move(drained_);
  drained_ = nullptr;
  drained();
}

}  // namespace server::transport

#include <algorithm>
#include <boost/asio/post.hpp>

#include "server/https_service.h"
#include "server/transport.h"

namespace server::transport {

Connection::Connection(Registry& registry) : registry_(registry) {}

Connection::~Connection() { registry_.ended(); }

Registry::Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking,
                   std::size_t connection_limit)
    : routes_(routes), strand_(asio::make_strand(io)), blocking_(blocking), drain_timer_(strand_),
      connection_limit_(connection_limit) {}

void Registry::adopt(const std::shared_ptr<Connection>& connection, const asio::ip::address& peer) {
  asio::post(strand_, [this, weak = std::weak_ptr<Connection>(connection), identity = connection.get(), peer] {
    ++live_;
    std::erase_if(connections_, [](const Entry& e) { return e.connection.expired(); });
    auto arriving = weak.lock();
    if (arriving && !stopping_) make_room(peer, arriving);
    connections_.push_back({weak, identity, peer});
    if (!stopping_) return;
    if (arriving) asio::post(arriving->executor(), [arriving] { arriving->shut_down(); });
  });
}

void Registry::hand_over(const Connection* from, const std::shared_ptr<Connection>& session) {
  asio::post(strand_, [this, from, weak = std::weak_ptr<Connection>(session), identity = session.get()] {
    ++live_;
    auto entry = std::find_if(connections_.begin(), connections_.end(), [&](const Entry& e) { return e.identity == from; });
    if (entry == connections_.end()) {
      connections_.push_back({weak, identity, {}});
    } else {
      entry->connection = weak;
      entry->identity = identity;
    }
    if (!stopping_) return;
    if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
  });
}

void Registry::make_room(const asio::ip::address& peer, const std::shared_ptr<Connection>& arriving) {
  std::size_t from_peer = 0;
  for (const Entry& entry : connections_) from_peer += entry.peer == peer;
  bool peer_full = from_peer >= peer_connection_limit;
  if (!peer_full && connections_.size() < connection_limit_) return;
  for (const Entry& entry : connections_) {
    if (peer_full && entry.peer != peer) continue;
    auto victim = entry.connection.lock();
    if (!victim || !victim->idle()) continue;
    asio::post(victim->executor(), [victim] { victim->close(); });
    connections_.erase(connections_.begin() + (&entry - connections_.data()));
    return;
  }
  asio::post(arriving->executor(), [arriving] { arriving->close(); });
}

void Registry::ended() {
  asio::post(strand_, [this] {
    --live_;
    check_drained();
  });
}

void Registry::stop(std::chrono::milliseconds limit, std::function<void()> drained) {
  asio::post(strand_, [this, limit, drained = std::move(drained)]() mutable {
    if (stopping_) return;
    stopping_ = true;
    drained_ = std::move(drained);
    for (const Entry& entry : connections_)
      if (auto c = entry.connection.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
    drain_timer_.expires_after(limit);
    drain_timer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      for (const Entry& entry : connections_)
        if (auto c = entry.connection.lock()) asio::post(c->executor(), [c] { c->close(); });
    });
    check_drained();
  });
}

void Registry::check_drained() {
  if (!stopping_ || live_ != 0 || !drained_) return;
  drain_timer_.cancel();
  auto drained = std::move(drained_);
  drained_ = nullptr;
  drained();
}

}  // namespace server::transport

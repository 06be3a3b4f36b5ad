#include <boost/asio/post.hpp>

#include "server/transport.h"

namespace server::transport {

Connection::Connection(Registry& registry) : registry_(registry) {}

Connection::~Connection() { registry_.ended(); }

Registry::Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking)
    : routes_(routes), strand_(asio::make_strand(io)), blocking_(blocking), drain_timer_(strand_) {}

void Registry::adopt(const std::shared_ptr<Connection>& connection) {
  asio::post(strand_, [this, weak = std::weak_ptr<Connection>(connection)] {
    ++live_;
    std::erase_if(connections_, [](const auto& c) { return c.expired(); });
    connections_.push_back(weak);
    if (!stopping_) return;
    if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
  });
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
    for (const auto& weak : connections_)
      if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
    drain_timer_.expires_after(limit);
    drain_timer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      for (const auto& weak : connections_)
        if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->close(); });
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

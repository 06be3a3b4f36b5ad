#pragma once
// Internal to the HTTPS service: the decoded header bytes that HTTP/2 connections hold for
// their open streams beyond what each may hold of its own.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>

namespace server::transport {

// A room of header bytes shared by the connections of one peer address and by all of them,
// with no line: what does not fit is refused at once. Thread-safe.
class HeaderRoom {
 public:
  HeaderRoom(std::size_t per_peer, std::size_t total) : per_peer_(per_peer), total_(total) {}

  // Takes `bytes` for `peer`; false, taking nothing, when its share or the total has not
  // that much left.
  bool take(const boost::asio::ip::address& peer, std::size_t bytes);
  // Gives back bytes taken for `peer`.
  void give_back(const boost::asio::ip::address& peer, std::size_t bytes);

 private:
  const std::size_t per_peer_;
  const std::size_t total_;
  std::mutex mutex_;
  std::size_t held_ = 0;
  std::map<boost::asio::ip::address, std::size_t> peers_;  // those holding some
};

}  // namespace server::transport

#pragma once
// Internal to the HTTPS service: how many bytes of answers all connections together, and
// the connections of one address, may hold at once.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace server::transport {

// Thread-safe. A connection takes bytes for an answer before its request runs (as many as
// the answer may grow to), gives back what the answer turned out not to need once it is
// built, and the rest once it has left for the socket or its stream is gone. One refused
// waits in line: bytes given back go to the first waiter whose address has room before
// anyone else may take them. No address holds more than its share, so a peer that does
// not read what it asked for cannot take every answer's room.
class AnswerBudget {
 public:
  using Address = boost::asio::ip::address;

  AnswerBudget(std::size_t limit, std::size_t peer_limit) : limit_(limit), peer_limit_(peer_limit) {}

  // Takes `bytes` for `peer` when they fit, in all and for the peer, and nobody who could
  // use them waits. Otherwise false: the caller waits in line, and once they fit they are
  // taken for it and `granted` runs, on the thread of that give_back. The caller then holds
  // them, and gives them back like any others.
  bool take(const Address& peer, std::size_t bytes, std::function<void()> granted);
  void give_back(const Address& peer, std::size_t bytes);

 private:
  struct Waiter {
    Address peer;
    std::size_t bytes;
    std::function<void()> granted;
  };
  bool peer_fits(const Address& peer, std::size_t bytes) const;
  void add(const Address& peer, std::size_t bytes);

  const std::size_t limit_;
  const std::size_t peer_limit_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::map<Address, std::size_t> by_peer_;  // addresses holding bytes
  std::deque<Waiter> waiting_;
};

}  // namespace server::transport

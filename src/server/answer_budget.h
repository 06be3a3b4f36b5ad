#pragma once
// Internal to the HTTPS service: how many bytes of answers the connections may hold at
// once, in all, per account of the devices and per peer address of the strangers.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/body_budget.h"

namespace server::transport {

class AnswerAccount;

// Thread-safe. A connection takes bytes, through its account, for an answer before its
// request runs (as many as the answer may grow to), gives back what the answer turned out
// not to need once it is built, and the rest once it has left for the socket or its stream
// is gone. Requests that carry a known device's token take from the devices' class, within
// the share of that device's account, so that the devices of one account (however many
// addresses they use, and however slowly they read) never hold the room another account
// needs; every other request takes from the strangers' class, within its address's share.
// One refused waits in line: bytes given back go to the first waiter whose share has room
// before anyone else may take them; a waiter held back by its own share does not hold
// back the others.
class AnswerBudget {
 public:
  // `per_peer` of each is the share of one account (devices) or one address (strangers).
  AnswerBudget(RoomLimits devices, RoomLimits strangers);

  // The account of a new connection from `peer`, a stranger's until recognised.
  std::shared_ptr<AnswerAccount> open(std::string peer);

 private:
  friend class AnswerAccount;
  enum Class { stranger = 0, device = 1 };
  struct Waiter {
    std::shared_ptr<AnswerAccount> account;
    Class from;
    std::size_t bytes;
    std::function<void()> granted;
  };
  struct Pool {
    RoomLimits limits;
    std::size_t taken = 0;
    std::map<std::string, std::size_t> by_share;  // shares holding bytes, and how many
    std::deque<Waiter> waiting;
  };

  bool share_fits(const Pool& pool, const std::string& share, std::size_t bytes) const;
  void hold(AnswerAccount& account, Class from, std::size_t bytes);
  // Moves what fits from the line to the holders; the grants to run once unlocked.
  void serve(Pool& pool, std::vector<std::function<void()>>& grants);

  std::mutex mutex_;
  Pool pools_[2];
};

// One connection's answer room. Thread-safe; it outlives the connection as long as a
// grant for it is on its way (the grant's receiver gives the room back then).
class AnswerAccount : public std::enable_shared_from_this<AnswerAccount> {
 public:
  AnswerAccount(AnswerBudget& budget, std::string peer) : budget_(budget), peer_(std::move(peer)) {}

  // The connection presented the token of a device of `account`: room is taken from that
  // account's share from now on. Room already held or waited for stays where it was taken.
  void recognise(std::string account);
  // Takes `bytes` when they fit and nobody who could use them waits. Otherwise false: the
  // account waits in line, and once its bytes fit they are taken for it and `granted`
  // runs, on the thread of that give_back. The caller then holds them, and gives them back
  // like any others.
  bool take(std::size_t bytes, std::function<void()> granted);
  void give_back(std::size_t bytes);
  // The connection is gone: its places in line are given up.
  void withdraw();

 private:
  friend class AnswerBudget;
  // Guarded by the budget's mutex.
  const std::string& share(AnswerBudget::Class c) const { return c == AnswerBudget::device ? account_ : peer_; }

  AnswerBudget& budget_;
  const std::string peer_;
  AnswerBudget::Class class_ = AnswerBudget::stranger;
  std::string account_;
  std::size_t held_[2] = {0, 0};  // bytes held, by the class they were taken from
};

}  // namespace server::transport

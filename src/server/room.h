#pragma once
// Internal to the HTTPS service: room of some kind of bytes (request bodies, answers) that
// the connections may hold at once, in all and per share, for two classes of peers.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server::transport {

// The room of one class of peers: in all, and for one share of it (the peers of one
// address, or the devices of one account).
struct RoomLimits {
  std::size_t total;
  std::size_t per_peer;  // at least one taker's room, at most `total`
};

class RoomAccount;

// Thread-safe. Peers whose requests carry a known device's token take from the devices'
// class, within the share of that device's account, so that the devices of one account
// (however many addresses they use, and however slowly they go) never hold the room
// another account needs; every other peer (a Mac signing in included) takes from the
// strangers' class, within its address's share, so what strangers hold never takes from
// the room of devices. One refused waits in line in its class: room given back goes to the
// first waiter whose share has room before anyone else may take it, so a busy connection
// cannot starve a waiting one; a waiter held back by its own share is passed over, and
// holds back nobody, until some of that share is given back.
class Room {
 public:
  Room(RoomLimits devices, RoomLimits strangers);

  // The account of a new connection from `peer`, a stranger's until recognised.
  std::shared_ptr<RoomAccount> open(std::string peer);

 private:
  friend class RoomAccount;
  enum Class { stranger = 0, device = 1 };
  struct Waiter {
    std::shared_ptr<RoomAccount> account;
    std::size_t bytes;
    std::function<void()> granted;
  };
  // One class's room; its waiters wait for it, in the share they had when they came.
  struct Pool {
    RoomLimits limits;
    std::size_t taken = 0;
    std::map<std::string, std::size_t> by_share;  // shares holding bytes, and how many
    std::deque<Waiter> waiting;
  };

  bool share_fits(Class c, const RoomAccount& account, std::size_t bytes) const;
  void hold(Class c, RoomAccount& account, std::size_t bytes);
  // Moves what fits from the line to the holders; the grants to run once unlocked.
  void serve(Class c, std::vector<std::function<void()>>& grants);

  std::mutex mutex_;
  Pool pools_[2];
};

// One connection's room. Thread-safe; it outlives the connection as long as a grant for it
// is on its way (the grant's receiver gives the room back then).
class RoomAccount : public std::enable_shared_from_this<RoomAccount> {
 public:
  RoomAccount(Room& room, std::string peer) : room_(room), peer_(std::move(peer)) {}

  // The connection presented the token of a device of `account`: room is taken from the
  // devices' class, in that account's share, from now on. Room already held or waited for
  // stays where it was taken.
  void recognise(std::string account);
  // Takes `bytes` when they fit and nobody who could use them waits. Otherwise false: the
  // account waits in line, and once its bytes fit they are taken for it and `granted`
  // runs, outside the room's lock, on the thread of the give_back or withdraw that made
  // room. The caller then holds them, and gives them back like any others (also when it
  // no longer needs them).
  bool take(std::size_t bytes, std::function<void()> granted);
  void give_back(std::size_t bytes);
  // The connection is gone: its places in line are given up, and whoever waited behind
  // them gets the room they left (room granted meanwhile still reaches whoever received
  // the grant).
  void withdraw();

 private:
  friend class Room;
  // Whose share room of the class `c` counts in: the address's, or the account's.
  const std::string& share(Room::Class c) const { return c == Room::device ? account_ : peer_; }

  Room& room_;
  const std::string peer_;
  // Guarded by the room's mutex.
  Room::Class class_ = Room::stranger;
  std::string account_;
  std::size_t held_[2] = {0, 0};  // bytes held, by the class they were taken from
};

}  // namespace server::transport

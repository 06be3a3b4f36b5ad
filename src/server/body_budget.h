#pragma once
// Internal to the HTTPS service: how many bytes of request bodies the connections may hold
// at once, per peer address and in all, and how fast a body that holds room must arrive.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server::transport {

// A body that holds room must arrive at least this fast, averaged over a watch period:
// far below a slow Wi-Fi link, far above a client that only keeps its room.
inline constexpr std::size_t least_body_rate = 16 * 1024;  // bytes per second
inline constexpr std::chrono::seconds pace_period{10};

// The room of one class of peers: in all, and for one share of it (the peers of one
// address, or the devices of one account).
struct RoomLimits {
  std::size_t total;
  std::size_t per_peer;  // at least one body's room, at most `total`
};

class BodyAccount;

// Thread-safe. Peers whose requests carry a known device's token take room from the
// devices' class, every other peer (a Mac signing in included) from the strangers' class,
// so what strangers hold never takes from the room of devices. Within the strangers' class
// no peer address may hold more than its share; within the devices' class no account
// (however many addresses its devices use), so one account cannot hold the room another
// needs. A connection takes bytes, through its account,
// before it lets a body grow and gives them back once the body is gone; one refused waits
// in line instead of reading on. The line is served first come, first served: room given
// back goes to the first waiter it fits before anyone else may take it, so a busy
// connection cannot starve a waiting one; only a waiter whose own share is held is passed
// over, until some of it is given back.
class BodyBudget {
 public:
  BodyBudget(RoomLimits devices, RoomLimits strangers);

  // The account of a new connection from `peer`, a stranger's until recognised.
  std::shared_ptr<BodyAccount> open(std::string peer);

 private:
  friend class BodyAccount;
  enum Class { stranger = 0, device = 1 };
  struct Waiter {
    std::shared_ptr<BodyAccount> account;
    std::size_t bytes;
    std::function<void()> granted;
  };
  struct Pool {
    RoomLimits limits;
    std::size_t taken = 0;
    std::map<std::string, std::size_t> by_peer;  // addresses holding room, and how much
    std::deque<Waiter> waiting;
  };

  bool fits(const Pool& pool, const std::string& peer, std::size_t bytes) const;
  void hold(Pool& pool, BodyAccount& account, std::size_t bytes);
  // Moves what fits from the line to the holders; the grants to run once unlocked.
  void serve(Pool& pool, std::vector<std::function<void()>>& grants);
  void hand_back(Pool& pool, const std::string& peer, std::size_t bytes);

  std::mutex mutex_;
  Pool pools_[2];
};

// One connection's room in the budget. Thread-safe; it outlives the connection as long as
// a grant for it is on its way (the grant's receiver gives the room back then).
class BodyAccount : public std::enable_shared_from_this<BodyAccount> {
 public:
  BodyAccount(BodyBudget& budget, std::string peer) : budget_(budget), peer_(std::move(peer)) {}

  // The peer presented the token of a device of `account`: room is taken from the devices'
  // class, in that account's share, from now on. Room already held or waited for stays
  // where it was taken.
  void recognise(std::string account);
  // Takes `bytes` for a body when nobody ahead waits and they fit. Otherwise false: the
  // account waits in line, and once its bytes fit they are taken for it and `granted`
  // runs, on the thread of that give_back. The caller then holds them, and gives them back
  // like any others (also when it no longer needs them).
  bool take(std::size_t bytes, std::function<void()> granted);
  void give_back(std::size_t bytes);

  // `bytes` of a body that holds room arrived.
  void received(std::size_t bytes);
  // A body whose room is `room` arrived whole: its room stays held until given back, but
  // the body is no longer watched for its rate.
  void received_whole(std::size_t room);
  // The connection is gone: its places in line are given up (room granted meanwhile still
  // reaches whoever received the grant).
  void withdraw();
  // Called once per pace_period: false when bodies in progress all the period long did not
  // arrive at least at least_body_rate each (counted in rooms of the largest body).
  bool kept_pace();

 private:
  friend class BodyBudget;
  void add_receiving(std::size_t bytes);
  void drop_receiving(std::size_t bytes);
  // Whose share room of the class `c` counts in: the address's, or the account's.
  const std::string& share(std::ptrdiff_t c) const { return c == BodyBudget::device ? account_ : peer_; }

  BodyBudget& budget_;
  const std::string peer_;
  // Guarded by the budget's mutex.
  BodyBudget::Class class_ = BodyBudget::stranger;
  std::string account_;
  std::size_t held_[2] = {0, 0};  // room held, by the class it was taken from
  std::size_t receiving_ = 0;     // of it, room of bodies still arriving
  std::size_t whole_ = 0;         // and of bodies that arrived whole, until their answer
  std::size_t receiving_at_tick_ = 0;
  bool paused_ = true;            // since the last tick, at some moment no body was arriving
  std::size_t arrived_ = 0;       // body bytes since the last tick
};

}  // namespace server::transport

#pragma once
// Internal to the HTTPS service: how many bytes of request bodies the connections may hold
// at once, and how fast a body that holds room must arrive.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/room.h"

namespace server::transport {

// A body that holds room must arrive at least this fast, averaged over a watch period:
// far below a slow Wi-Fi link, far above a client that only keeps its room.
inline constexpr std::size_t least_body_rate = 16 * 1024;  // bytes per second
inline constexpr std::chrono::seconds pace_period{10};

class BodyAccount;

// Thread-safe. The room of request bodies (room.h says who takes from which class, and
// in what order). A connection takes bytes, through its account, before it lets a body
// grow and gives them back once the body is gone; one refused waits in line instead of
// reading on.
class BodyBudget {
 public:
  BodyBudget(RoomLimits devices, RoomLimits strangers) : room_(devices, strangers) {}

  // The account of a new connection from `peer`, a stranger's until recognised.
  std::shared_ptr<BodyAccount> open(std::string peer);

 private:
  Room room_;
};

// One connection's room in the budget, and the pace of its bodies. Thread-safe; it
// outlives the connection as long as a grant for it is on its way (the grant's receiver
// gives the room back then).
class BodyAccount : public std::enable_shared_from_this<BodyAccount> {
 public:
  explicit BodyAccount(std::shared_ptr<RoomAccount> room) : room_(std::move(room)) {}

  // As RoomAccount's; room taken, at once or once granted, is that of a body arriving.
  void recognise(std::string account) { room_->recognise(std::move(account)); }
  bool take(std::size_t bytes, std::function<void()> granted);
  void give_back(std::size_t bytes);
  void withdraw() { room_->withdraw(); }

  // `bytes` of a body that holds room arrived.
  void received(std::size_t bytes);
  // A body whose room is `room` arrived whole: its room stays held until given back, but
  // the body is no longer watched for its rate.
  void received_whole(std::size_t room);
  // Called once per pace_period: false when bodies in progress all the period long did not
  // arrive at least at least_body_rate each (counted in rooms of the largest body).
  bool kept_pace();

 private:
  void add_receiving(std::size_t bytes);   // locks mutex_
  void drop_receiving(std::size_t bytes);  // under mutex_

  const std::shared_ptr<RoomAccount> room_;
  std::mutex mutex_;
  // Guarded by mutex_. Of the room held, that of bodies still arriving, and that of
  // bodies that arrived whole, until their answer.
  std::size_t receiving_ = 0;
  std::size_t whole_ = 0;
  std::size_t receiving_at_tick_ = 0;
  bool paused_ = true;       // since the last tick, at some moment no body was arriving
  std::size_t arrived_ = 0;  // body bytes since the last tick
};

}  // namespace server::transport

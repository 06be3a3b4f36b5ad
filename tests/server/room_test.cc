#include "server/room.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "server/body_budget.h"
#include "server/http.h"

namespace {

using server::transport::BodyBudget;
using server::transport::least_body_rate;
using server::transport::pace_period;
using server::transport::Room;
using server::transport::RoomLimits;

// One step of a case: who acts, how, and which waits it grants (by who waits, in order).
struct Step {
  enum Op { take, give_back, recognise, withdraw } op;
  std::size_t who;
  std::size_t bytes = 0;
  bool at_once = false;  // a take: taken at once, not waiting in line
  std::string account = {};
  std::vector<std::size_t> granted = {};
};

Step takes(std::size_t who, std::size_t bytes) { return {Step::take, who, bytes, true}; }
Step waits(std::size_t who, std::size_t bytes) { return {Step::take, who, bytes, false}; }
Step gives(std::size_t who, std::size_t bytes, std::vector<std::size_t> granted = {}) {
  return {Step::give_back, who, bytes, false, {}, std::move(granted)};
}
Step recognised(std::size_t who, std::string account) { return {Step::recognise, who, 0, false, std::move(account)}; }
Step withdraws(std::size_t who, std::vector<std::size_t> granted = {}) {
  return {Step::withdraw, who, 0, false, {}, std::move(granted)};
}

struct Case {
  const char* label;
  RoomLimits devices;
  RoomLimits strangers;
  std::vector<std::string> peers;  // the address of each connection
  std::vector<Step> steps;
};

const Case cases[] = {
    // A connection that gives back and asks again at once cannot starve a waiting one.
    {"room given back goes to the first waiter, before any newcomer",
     {2, 2},
     {2, 2},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {takes(0, 1), takes(0, 1), waits(1, 1), waits(2, 1), gives(0, 1, {1}), waits(0, 1), gives(0, 1, {2}),
      gives(1, 1, {0}), gives(0, 1), gives(2, 1), takes(1, 2)}},
    {"a newcomer that would fit waits behind a waiter for the class's room",
     {8, 8},
     {4, 4},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {takes(0, 3), waits(1, 2), waits(2, 1), gives(0, 1, {1}), gives(0, 2, {2})}},
    {"one address holds no more than its share, and others pass it in line",
     {8, 8},
     {4, 2},
     {"10.0.0.1", "10.0.0.1", "10.0.0.2"},
     {takes(0, 1), takes(1, 1), waits(0, 1), takes(2, 2), gives(2, 2), gives(1, 1, {0})}},
    {"one account's devices hold no more than its share, whatever their addresses",
     {4, 2},
     {4, 2},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {recognised(0, "alice"), recognised(1, "alice"), recognised(2, "bob"), takes(0, 1), takes(1, 1), waits(1, 1),
      takes(2, 2), gives(0, 1, {1})}},
    // Connection 1 waits for its address's share and would not fit the class's room either.
    {"a waiter held back by its own share holds back nobody",
     {8, 8},
     {4, 3},
     {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"},
     {takes(0, 2), takes(2, 2), waits(1, 2), waits(3, 1), gives(2, 1, {3}), gives(3, 1), takes(4, 1),
      gives(0, 2, {1})}},
    // Strangers (a Mac signing in among them) and devices draw on rooms of their own.
    {"strangers holding all of theirs take nothing from the devices",
     {2, 2},
     {2, 1},
     {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.3"},
     {takes(0, 1), takes(1, 1), waits(3, 1), recognised(2, "bob"), takes(2, 2), gives(2, 2), gives(0, 1, {3})}},
    // What was held or waited for before goes back to, or is granted from, the strangers.
    {"recognise moves later takes only",
     {2, 2},
     {1, 1},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {takes(0, 1), waits(1, 1), recognised(0, "alice"), takes(0, 2), recognised(1, "bob"), gives(0, 1, {1}),
      waits(1, 1), waits(2, 1), gives(0, 2, {1}), gives(1, 1, {2})}},
    {"a connection that goes gives up its place in line",
     {8, 8},
     {1, 1},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {takes(0, 1), waits(1, 1), waits(2, 1), withdraws(1), gives(0, 1, {2})}},
    {"a place given up at the head of the line lets those behind it on",
     {8, 8},
     {2, 2},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
     {takes(0, 1), waits(1, 2), waits(2, 1), withdraws(1, {2})}},
};

// The answers use the room as it is; the bodies through their budget, which also watches
// their pace. Both keep its limits and its line alike.
template <class Budget>
class RoomUse : public testing::Test {};
struct UseName {
  template <class Budget>
  static std::string GetName(int) {
    return std::is_same_v<Budget, Room> ? "Answers" : "BodyBudget";
  }
};
using Uses = testing::Types<Room, BodyBudget>;
TYPED_TEST_SUITE(RoomUse, Uses, UseName);

TYPED_TEST(RoomUse, KeepsItsLimitsAndItsLine) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TypeParam budget(c.devices, c.strangers);
    std::vector<decltype(budget.open({}))> accounts;
    for (const auto& peer : c.peers) accounts.push_back(budget.open(peer));
    std::vector<std::size_t> granted;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      auto& account = *accounts[step.who];
      granted.clear();
      switch (step.op) {
        case Step::take:
          EXPECT_EQ(account.take(step.bytes, [&granted, who = step.who] { granted.push_back(who); }), step.at_once);
          break;
        case Step::give_back:
          account.give_back(step.bytes);
          break;
        case Step::recognise:
          account.recognise(step.account);
          break;
        case Step::withdraw:
          account.withdraw();
          break;
      }
      EXPECT_EQ(granted, step.granted);
    }
  }
}

// A grant runs once the room is unlocked: one whose receiver is gone gives its room
// straight back from inside the grant, and it goes on to the next waiter.
TYPED_TEST(RoomUse, AGrantMayGiveItsRoomStraightBack) {
  TypeParam budget({1, 1}, {1, 1});
  auto holder = budget.open("10.0.0.1"), gone = budget.open("10.0.0.2"), next = budget.open("10.0.0.3");
  ASSERT_TRUE(holder->take(1, [] {}));
  int next_granted = 0;
  EXPECT_FALSE(gone->take(1, [&] { gone->give_back(1); }));
  EXPECT_FALSE(next->take(1, [&] { ++next_granted; }));
  holder->give_back(1);
  EXPECT_EQ(next_granted, 1);
}

// A body that holds room a whole watch period and brings less than the least rate fails
// the watch; one that brings enough, a pause without bodies, or a body already whole (at
// its handler, waiting for its answer) passes.
TEST(BodyBudget, BodiesInProgressMustKeepPace) {
  const std::size_t enough = least_body_rate * static_cast<std::size_t>(pace_period.count());
  struct Case {
    const char* label;
    bool waited;  // the room was granted after a wait in line, not taken at once
    std::size_t arrived;
    bool whole;
    bool kept;
  } cases[] = {
      {"silent", false, 0, false, false},
      {"silent, its room granted after a wait", true, 0, false, false},
      {"trickling", false, enough - 1, false, false},
      {"at the rate", false, enough, false, true},
      {"whole, at its handler", false, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BodyBudget budget({.total = 8, .per_peer = 8}, {.total = 4, .per_peer = 4});
    auto account = budget.open("10.0.0.1");
    EXPECT_TRUE(account->kept_pace());  // nothing held
    if (c.waited) {
      auto holder = budget.open("10.0.0.2");
      ASSERT_TRUE(holder->take(4, [] {}));
      bool granted = false;
      ASSERT_FALSE(account->take(4, [&] { granted = true; }));
      holder->give_back(4);
      ASSERT_TRUE(granted);
    } else {
      ASSERT_TRUE(account->take(4, [] {}));
    }
    // Room taken within a period is first watched over the next whole one.
    EXPECT_TRUE(account->kept_pace());
    account->received(c.arrived);
    if (c.whole) account->received_whole(4);
    EXPECT_EQ(account->kept_pace(), c.kept);
  }

  // Two bodies in progress must each keep pace.
  const std::size_t room = 2 * server::body_limit;
  BodyBudget budget({.total = room, .per_peer = room}, {.total = room, .per_peer = room});
  auto account = budget.open("10.0.0.1");
  ASSERT_TRUE(account->take(server::body_limit, [] {}));
  ASSERT_TRUE(account->take(server::body_limit, [] {}));
  EXPECT_TRUE(account->kept_pace());
  account->received(enough);
  EXPECT_FALSE(account->kept_pace());
  account->received(2 * enough);
  EXPECT_TRUE(account->kept_pace());

  // A quick body answered beside a silent one gives back its own room, which leaves the
  // silent one watched.
  account->received_whole(server::body_limit);
  account->give_back(server::body_limit);
  account->received(enough - 1);
  EXPECT_FALSE(account->kept_pace());
}

}  // namespace

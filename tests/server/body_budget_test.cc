#include "server/body_budget.h"

#include <gtest/gtest.h>

#include "server/http.h"

namespace {

using server::transport::BodyBudget;
using server::transport::least_body_rate;
using server::transport::pace_period;

// Room given back goes to whoever waits first, taken for it, before a newcomer may take
// any: a connection that gives back and asks again at once cannot starve a waiting one.
TEST(BodyBudget, GivesRoomBackToTheFirstWaiterBeforeAnyNewcomer) {
  BodyBudget budget({.total = 2, .per_peer = 2}, {.total = 2, .per_peer = 2});
  auto a = budget.open("10.0.0.1"), b = budget.open("10.0.0.2"), c = budget.open("10.0.0.3");
  EXPECT_TRUE(a->take(1, [] {}));
  EXPECT_TRUE(a->take(1, [] {}));
  int first = 0, second = 0;
  EXPECT_FALSE(b->take(1, [&] { ++first; }));
  EXPECT_FALSE(c->take(1, [&] { ++second; }));

  a->give_back(1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // The room went to the first waiter; the second still waits, and a newcomer joins the line.
  int newcomer = 0;
  EXPECT_FALSE(a->take(1, [&] { ++newcomer; }));

  a->give_back(1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(newcomer, 0);
  b->give_back(1);
  EXPECT_EQ(newcomer, 1);
  // Once nobody waits, room that fits is taken at once.
  a->give_back(1);
  c->give_back(1);
  EXPECT_TRUE(b->take(2, [] {}));
}

// One address holds at most its share: its next body waits, while others take the rest,
// passing it in line; its own give-back lets it on.
TEST(BodyBudget, OneAddressHoldsNoMoreThanItsShare) {
  BodyBudget budget({.total = 8, .per_peer = 8}, {.total = 4, .per_peer = 2});
  auto first = budget.open("10.0.0.1"), second = budget.open("10.0.0.1"), other = budget.open("10.0.0.2");
  EXPECT_TRUE(first->take(1, [] {}));
  EXPECT_TRUE(second->take(1, [] {}));
  int waited = 0;
  EXPECT_FALSE(first->take(1, [&] { ++waited; }));
  EXPECT_TRUE(other->take(2, [] {}));

  other->give_back(2);
  EXPECT_EQ(waited, 0);  // room enough, but its address holds its share
  second->give_back(1);
  EXPECT_EQ(waited, 1);
}

// The devices of one account hold at most its share, whatever addresses they use: another
// account's device is not held up by them.
TEST(BodyBudget, OneAccountHoldsNoMoreThanItsShare) {
  BodyBudget budget({.total = 4, .per_peer = 2}, {.total = 4, .per_peer = 2});
  auto here = budget.open("10.0.0.1"), there = budget.open("10.0.0.2"), other = budget.open("10.0.0.3");
  here->recognise("alice");
  there->recognise("alice");
  other->recognise("bob");
  EXPECT_TRUE(here->take(1, [] {}));
  EXPECT_TRUE(there->take(1, [] {}));
  int waited = 0;
  EXPECT_FALSE(there->take(1, [&] { ++waited; }));
  EXPECT_TRUE(other->take(2, [] {}));
  here->give_back(1);
  EXPECT_EQ(waited, 1);
}

// Strangers (a Mac signing in among them) and devices draw on rooms of their own: strangers
// holding all of theirs take nothing from a device, which stays one for what it takes next.
TEST(BodyBudget, StrangersNeverTakeTheRoomOfDevices) {
  BodyBudget budget({.total = 2, .per_peer = 2}, {.total = 2, .per_peer = 1});
  auto s1 = budget.open("10.0.0.1"), s2 = budget.open("10.0.0.2"), mac = budget.open("10.0.0.1");
  EXPECT_TRUE(s1->take(1, [] {}));
  EXPECT_TRUE(s2->take(1, [] {}));
  int stranger_waits = 0;
  EXPECT_FALSE(budget.open("10.0.0.3")->take(1, [&] { ++stranger_waits; }));
  mac->recognise("bob");
  EXPECT_TRUE(mac->take(2, [] {}));
  mac->give_back(2);
  EXPECT_EQ(stranger_waits, 0);
  s1->give_back(1);
  EXPECT_EQ(stranger_waits, 1);
}

// A body that holds room a whole watch period and brings less than the least rate fails
// the watch; one that brings enough, a pause without bodies, or a body already whole (at
// its handler, waiting for its answer) passes.
TEST(BodyBudget, BodiesInProgressMustKeepPace) {
  const std::size_t enough = least_body_rate * static_cast<std::size_t>(pace_period.count());
  struct Case {
    const char* label;
    std::size_t arrived;
    bool whole;
    bool kept;
  } cases[] = {
      {"silent", 0, false, false},
      {"trickling", enough - 1, false, false},
      {"at the rate", enough, false, true},
      {"whole, at its handler", 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BodyBudget budget({.total = 8, .per_peer = 8}, {.total = 8, .per_peer = 8});
    auto account = budget.open("10.0.0.1");
    EXPECT_TRUE(account->kept_pace());  // nothing held
    ASSERT_TRUE(account->take(4, [] {}));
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

// A connection that goes gives up its place in line: the room goes to the next waiter.
TEST(BodyBudget, AWithdrawnWaiterGetsNoRoom) {
  BodyBudget budget({.total = 1, .per_peer = 1}, {.total = 1, .per_peer = 1});
  auto holder = budget.open("10.0.0.1"), gone = budget.open("10.0.0.2"), next = budget.open("10.0.0.3");
  ASSERT_TRUE(holder->take(1, [] {}));
  int gone_granted = 0, next_granted = 0;
  EXPECT_FALSE(gone->take(1, [&] { ++gone_granted; }));
  EXPECT_FALSE(next->take(1, [&] { ++next_granted; }));
  gone->withdraw();
  holder->give_back(1);
  EXPECT_EQ(gone_granted, 0);
  EXPECT_EQ(next_granted, 1);
}

}  // namespace

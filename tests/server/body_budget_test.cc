#include "server/body_budget.h"

#include <gtest/gtest.h>

namespace {

using server::transport::BodyBudget;

// Room given back goes to whoever waits first, taken for it, before a newcomer may take
// any: a connection that gives back and asks again at once cannot starve a waiting one.
TEST(BodyBudget, GivesRoomBackToTheFirstWaiterBeforeAnyNewcomer) {
  BodyBudget budget(2);
  EXPECT_TRUE(budget.take(1, [] {}));
  EXPECT_TRUE(budget.take(1, [] {}));
  int first = 0, second = 0;
  EXPECT_FALSE(budget.take(1, [&] { ++first; }));
  EXPECT_FALSE(budget.take(1, [&] { ++second; }));

  budget.give_back(1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // The room went to the first waiter; the second still waits, and a newcomer joins the line.
  int newcomer = 0;
  EXPECT_FALSE(budget.take(1, [&] { ++newcomer; }));

  budget.give_back(1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(newcomer, 0);
  budget.give_back(2);
  EXPECT_EQ(newcomer, 1);
  // Once nobody waits, room that fits is taken at once.
  budget.give_back(1);
  EXPECT_TRUE(budget.take(2, [] {}));
}

}  // namespace

// The side thread: tasks run one at a time, and what a task throws comes back to its owner.

#include "model/core/side_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(SideThread, AThrowingTaskIsTheOwnersErrorAndTheThreadGoesOn) {
  model::SideThread thread;
  int runs = 0;
  thread.begin([&] {
    ++runs;
    throw std::runtime_error("out of room");
  });
  auto failed = thread.wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "side thread failed");
  EXPECT_EQ(failed.error().causes(), std::vector<std::string>{"out of room"});

  thread.begin([&] { throw 7; });
  auto odd = thread.wait();
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().chain(), "side thread failed");

  thread.begin([&] { ++runs; });
  EXPECT_TRUE(thread.wait());
  EXPECT_EQ(runs, 2);
}

}  // namespace

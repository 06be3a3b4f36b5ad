#include "server/buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/http.h"

namespace {

using server::body_limit;
using server::BufferPool;

constexpr std::size_t kept = 8;

// A buffer of at least `capacity`, holding a few bytes.
std::string buffer_of(std::size_t capacity) {
  std::string buffer = "left over";
  buffer.reserve(capacity);
  return buffer;
}

// Capacities no new buffer has, each its own, so that a buffer taken can be told apart as
// one given back.
std::vector<std::size_t> marked_capacities(std::size_t count) {
  std::vector<std::size_t> capacities;
  for (std::size_t i = 1; i <= count; ++i) capacities.push_back(buffer_of(body_limit + i * 4096).capacity());
  return capacities;
}

// Takes `count` buffers at once; gives back how many of them had one of `marked`.
std::size_t take_marked(BufferPool& pool, std::size_t count, const std::vector<std::size_t>& marked,
                        std::vector<std::string>& taken) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    taken.push_back(pool.take());
    found += std::ranges::count(marked, taken.back().capacity());
  }
  return found;
}

TEST(BufferPool, HandsOutBuffersEmptyWithRoomForTheLargestBody) {
  BufferPool pool(kept);
  std::string fresh = pool.take();
  EXPECT_TRUE(fresh.empty());
  EXPECT_GE(fresh.capacity(), body_limit);

  // One given back comes out again emptied, its memory and capacity kept.
  std::string used = buffer_of(body_limit + 4096);
  used.append(1000, 'x');
  const char* memory = used.data();
  const std::size_t capacity = used.capacity();
  pool.give_back(std::move(used));
  std::string again = pool.take();
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.capacity(), capacity);
  EXPECT_EQ(static_cast<const void*>(again.data()), static_cast<const void*>(memory));
}

// Each candidate goes back into an empty pool followed by `kept` marked buffers: when the
// pool kept the candidate, one marked buffer found it full and was freed.
TEST(BufferPool, KeepsOnlyBuffersOfAChunksSize) {
  struct Case {
    const char* label;
    std::size_t capacity;
    bool kept;
  } cases[] = {
      {"exactly the largest body", body_limit, true},
      {"half as much again", body_limit + body_limit / 2, true},
      {"a body's room short of a KiB", body_limit - 1024, false},
      {"a small answer's", 64 * 1024, false},
      {"three bodies' worth", 3 * body_limit, false},
      {"a large manifest's", 16 * body_limit, false},
      {"none at all", 0, false},
  };
  const auto marked = marked_capacities(kept);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BufferPool pool(kept);
    std::string candidate = c.capacity == 0 ? std::string() : buffer_of(c.capacity);
    const std::size_t capacity = candidate.capacity();
    ASSERT_EQ(std::ranges::count(marked, capacity), 0);
    pool.give_back(std::move(candidate));
    for (std::size_t m : marked) pool.give_back(buffer_of(m));

    std::vector<std::string> taken;
    EXPECT_EQ(take_marked(pool, kept, marked, taken), c.kept ? kept - 1 : kept);
    if (c.kept) {
      auto candidate_again =
          std::ranges::find_if(taken, [&](const std::string& buffer) { return buffer.capacity() == capacity; });
      ASSERT_NE(candidate_again, taken.end());
      EXPECT_TRUE(candidate_again->empty());
    }
    for (const auto& buffer : taken) EXPECT_GE(buffer.capacity(), body_limit);
  }
}

// Buffers given back from many threads at once: the pool keeps `kept` of them, each once,
// and frees the others.
TEST(BufferPool, KeepsAtMostItsNumberWhateverThreadsGiveBack) {
  constexpr std::size_t threads = 4, each = 2 * kept;
  const auto marked = marked_capacities(threads * each);
  BufferPool pool(kept);
  {
    std::vector<std::jthread> givers;
    for (std::size_t t = 0; t < threads; ++t)
      givers.emplace_back([&, t] {
        for (std::size_t i = 0; i < each; ++i) pool.give_back(buffer_of(marked[t * each + i]));
      });
  }
  std::vector<std::string> taken;
  EXPECT_EQ(take_marked(pool, kept + 1, marked, taken), kept);
  std::set<std::size_t> distinct;
  for (const auto& buffer : taken) distinct.insert(buffer.capacity());
  EXPECT_EQ(distinct.size(), kept + 1);

  // Threads taking and giving back at once never share a buffer: each writes its own
  // mark into what it holds and finds only that there.
  std::vector<std::jthread> users;
  for (char mark = 'a'; mark < 'a' + 4; ++mark)
    users.emplace_back([&pool, mark] {
      for (int round = 0; round < 200; ++round) {
        std::string buffer = pool.take();
        ASSERT_TRUE(buffer.empty());
        buffer.assign(4096, mark);
        std::this_thread::yield();
        ASSERT_EQ(std::ranges::count(buffer, mark), 4096);
        pool.give_back(std::move(buffer));
      }
    });
}

}  // namespace

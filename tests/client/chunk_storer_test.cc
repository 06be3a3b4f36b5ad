// The storer keeps the order of the file: whatever thread stores, the chunks before the
// first failure are stored, none after it, and that failure is the outcome, a thrown
// exception included.

#include "client/chunk_storer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

model::BufferPool pool(4);

// A buffer holding `text`.
model::Buffer holding(std::string_view text) {
  model::Buffer buffer = pool.take();
  text.copy(buffer.memory.get(), text.size());
  buffer.size = text.size();
  return buffer;
}

// The texts of `buffers`, in order.
std::vector<std::string> texts(const std::vector<model::Buffer>& buffers) {
  std::vector<std::string> out;
  for (const model::Buffer& buffer : buffers) out.emplace_back(buffer.bytes());
  return out;
}

struct Case {
  const char* label;
  // "!" throws in its store, "x" fails its store; "s" is stored and "S" fails, both slowly,
  // so that the chunk after them is written meanwhile.
  std::vector<std::string> chunks;
  std::size_t stored;
  const char* failure;  // none: nullptr
};

const Case cases[] = {
    {"all stored", {"a", "b", "c"}, 3, nullptr},
    {"nothing handed over", {}, 0, nullptr},
    {"a store that throws fails and stops what follows", {"a", "!", "c"}, 1, "storing a chunk failed: disk gone"},
    {"a failed store stops what follows", {"a", "b", "x", "d"}, 2, "store failed"},
    {"the first failure is the outcome", {"x", "!"}, 0, "store failed"},
    {"a chunk before a failure that came first is still stored", {"s", "x", "c"}, 1, "store failed"},
    {"a chunk written after a slow failure is not stored", {"S", "b", "c"}, 0, "store failed"},
};

TEST(ChunkStorer, StoresInOrderUpToTheFirstFailure) {
  for (std::size_t threads : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (threads ? ", beside" : ", inline"));
      std::vector<std::pair<std::size_t, std::string>> seen;
      client::ChunkStorer storer(
          [&](std::size_t index, std::string_view bytes, model::SideThread&, const client::ChunkStorer::InTurn& in_turn,
              const client::ChunkStorer::Release&) -> model::Status {
            if (bytes == "s" || bytes == "S") std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (bytes == "x" || bytes == "S") return model::fail("store failed");
            if (bytes == "!") throw std::runtime_error("disk gone");
            VERROW_TRY(in_turn());
            seen.emplace_back(index, bytes);
            return {};
          },
          threads);
      for (const std::string& chunk : c.chunks) storer.hand(holding(chunk));
      model::Status outcome = storer.finish();
      EXPECT_EQ(storer.progress().stored, c.stored);
      EXPECT_EQ(seen.size(), c.stored);
      for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, i);
      if (c.failure) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.failure);
        EXPECT_TRUE(storer.progress().failed);
      } else {
        EXPECT_TRUE(outcome);
        EXPECT_EQ(storer.take_spent().size(), c.stored);
      }
    }
  }
}

// A buffer released by its store is spent at once, while the store goes on; one whose store
// never releases it is spent when the store ends.
TEST(ChunkStorer, SpendsReleasedBuffersBeforeTheStoreEnds) {
  std::atomic<bool> seen = false;
  client::ChunkStorer storer(
      [&](std::size_t, std::string_view bytes, model::SideThread&, const client::ChunkStorer::InTurn& in_turn,
          const client::ChunkStorer::Release& release) -> model::Status {
        if (bytes == "early") {
          release();
          while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return in_turn();
      },
      2);
  storer.hand(holding("early"));
  storer.hand(holding("late"));
  client::ChunkStorer::Progress progress = storer.wait_beyond({});
  EXPECT_EQ(progress.stored, 0u);
  EXPECT_EQ(progress.released, 1u);
  EXPECT_EQ(texts(storer.take_spent()), std::vector<std::string>{"early"});
  seen = true;
  ASSERT_TRUE(storer.finish());
  EXPECT_EQ(storer.progress().released, 2u);
  EXPECT_EQ(texts(storer.take_spent()), std::vector<std::string>{"late"});
}

}  // namespace

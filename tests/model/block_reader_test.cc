// The block reader: the blocks, their ids and the whole hash of every kind of job, read
// ahead or not, and where it stops.

#include "model/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/core/hash.h"
#include "model/records.h"

namespace {

constexpr std::size_t chunk = model::chunk_size;

// Bytes that differ from block to block, so that a block read from the wrong place shows.
std::string data_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i / 4093) * 31 + i % 251);
  return data;
}

// Reads block `index` of `data` as a file of it reads, counting the reads.
model::BlockReader::ReadBlock reading(const std::string& data, std::atomic<int>& reads) {
  return [&data, &reads](std::size_t index, std::span<char> buffer) -> model::Result<std::size_t> {
    ++reads;
    std::size_t from = std::min(data.size(), index * chunk);
    std::size_t n = std::min({buffer.size(), chunk, data.size() - from});
    std::memcpy(buffer.data(), data.data() + from, n);
    return n;
  };
}

std::vector<std::string> ids_of(const std::string& data) {
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < data.size(); at += chunk) ids.push_back(model::hash(data.substr(at, chunk)));
  return ids;
}

// Every block of a file read to its end: the chunk ids and the whole hash it was asked
// for, whatever the size around the chunk boundary, read ahead or in the caller's turn.
TEST(BlockReader, ReadsAFileToItsEndWithTheHashesAskedFor) {
  const std::size_t sizes[] = {0, 1, chunk - 1, chunk, chunk + 1, 2 * chunk + 5};
  const model::Hashes kinds[] = {model::Hashes::chunk_ids, model::Hashes::whole, model::Hashes::both};
  model::BlockReader reader;
  for (std::size_t size : sizes) {
    const std::string data = data_of(size);
    const std::vector<std::string> ids = ids_of(data);
    for (model::Hashes hashes : kinds) {
      for (bool ahead : {false, true}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", hashes " + std::to_string(static_cast<int>(hashes)) +
                     (ahead ? ", ahead" : ", in turn"));
        std::atomic<int> reads = 0;
        reader.start({.read = reading(data, reads), .until_short = true, .hashes = hashes, .ahead = ahead});
        std::string joined;
        std::vector<std::string> seen;
        while (true) {
          auto block = reader.next();
          ASSERT_TRUE(block) << block.error().message();
          if (!*block) break;
          EXPECT_EQ((*block)->index, seen.size());
          joined += (*block)->bytes;
          seen.push_back((*block)->id);
          reader.release(**block);
        }
        EXPECT_EQ(joined, data);
        EXPECT_EQ(static_cast<std::size_t>(reads.load()), size / chunk + 1) << "each block read once, and no further";
        if (hashes != model::Hashes::whole) {
          EXPECT_EQ(seen, ids);
        }
        if (hashes != model::Hashes::chunk_ids) {
          EXPECT_EQ(reader.whole(), model::hash(data));
        }
      }
    }
  }
}

// A block that is not the one expected is the last one met, and a read error ends the job
// after the blocks before it; neither is read past, however far the reader may read ahead.
TEST(BlockReader, StopsAtTheFirstBlockThatDiffersOrFails) {
  const std::string data = data_of(5 * chunk);
  const std::vector<std::string> ids = ids_of(data);
  model::BlockReader reader(4);
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "ahead" : "in turn");
    std::atomic<int> reads = 0;
    std::vector<std::string_view> expected(ids.begin(), ids.end());
    expected[1] = ids[4];
    reader.start({.read = reading(data, reads),
                  .blocks = ids.size(),
                  .hashes = model::Hashes::chunk_ids,
                  .expected = expected,
                  .ahead = ahead});
    std::vector<bool> matches;
    while (true) {
      auto block = reader.next();
      ASSERT_TRUE(block);
      if (!*block) break;
      matches.push_back((*block)->matches);
      reader.release(**block);
    }
    EXPECT_EQ(matches, (std::vector<bool>{true, false}));
    EXPECT_EQ(reads.load(), 2);

    std::atomic<int> attempts = 0;
    reader.start({.read = [&](std::size_t index, std::span<char> buffer) -> model::Result<std::size_t> {
                    ++attempts;
                    if (index == 2) return model::fail_errno(EIO);
                    std::memcpy(buffer.data(), data.data() + index * chunk, chunk);
                    return chunk;
                  },
                  .blocks = ids.size(),
                  .hashes = model::Hashes::both,
                  .ahead = ahead});
    std::size_t taken = 0;
    model::Result<std::optional<model::BlockReader::Block>> block;
    while ((block = reader.next()) && *block) {
      ++taken;
      reader.release(**block);
    }
    EXPECT_FALSE(block);
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(attempts.load(), 3);
  }
}

// What a job's callbacks throw on the reader's thread ends the job as an error the caller
// meets after the blocks before it, and the reader serves the next job as before.
TEST(BlockReader, AnExceptionOnItsThreadComesBackAsTheJobsError) {
  const std::string data = data_of(3 * chunk);
  model::BlockReader reader(4);
  struct Case {
    const char* label;
    bool throw_in_read;
  };
  for (const Case& c : {Case{"read", true}, Case{"on_ready", false}}) {
    SCOPED_TRACE(c.label);
    std::atomic<int> calls = 0;
    model::BlockReader::Job job{.blocks = 3, .hashes = model::Hashes::chunk_ids};
    job.read = [&](std::size_t index, std::span<char> buffer) -> model::Result<std::size_t> {
      if (c.throw_in_read && index == 1) throw std::runtime_error("no memory for it");
      std::memcpy(buffer.data(), data.data() + index * chunk, chunk);
      return chunk;
    };
    if (!c.throw_in_read)
      job.on_ready = [&] {
        if (++calls == 1) throw std::runtime_error("no memory for it");
      };
    reader.start(std::move(job));
    std::size_t taken = 0;
    model::Result<std::optional<model::BlockReader::Block>> block;
    while ((block = reader.next()) && *block) {
      ++taken;
      reader.release(**block);
    }
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().message(), "block reader failed");
    EXPECT_EQ(block.error().causes(), std::vector<std::string>{"no memory for it"});
    EXPECT_EQ(taken, 1u);

    std::atomic<int> reads = 0;
    reader.start({.read = reading(data, reads), .blocks = 3, .hashes = model::Hashes::whole});
    while ((block = reader.next()) && *block) reader.release(**block);
    ASSERT_TRUE(block);
    EXPECT_EQ(reader.whole(), model::hash(data));
  }
}

// Blocks held by the caller keep their bytes while the reader goes on into the others,
// and a job stopped half-way leaves the reader ready for the next.
TEST(BlockReader, HeldBlocksKeepTheirBytesAndAStoppedJobLeavesNothingBehind) {
  const std::string data = data_of(4 * chunk);
  model::BlockReader reader(3);
  std::atomic<int> reads = 0;
  reader.start({.read = reading(data, reads), .blocks = 4, .hashes = model::Hashes::chunk_ids});
  auto first = reader.next();
  auto second = reader.next();
  ASSERT_TRUE(first && *first && second && *second);
  auto third = reader.next();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*first)->bytes, std::string_view(data).substr(0, chunk));
  EXPECT_EQ((*second)->bytes, std::string_view(data).substr(chunk, chunk));
  reader.stop();

  reader.start({.read = reading(data, reads), .blocks = 1, .hashes = model::Hashes::both});
  auto only = reader.next();
  ASSERT_TRUE(only && *only);
  EXPECT_EQ((*only)->id, model::hash(data.substr(0, chunk)));
  reader.release(**only);
  auto end = reader.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(reader.whole(), (*only)->id);
}

// A pool keeps what it is given up to its bound, and hands out the buffer given back last
// first: the one whose pages are most likely in place.
TEST(BufferPool, KeepsUpToItsBoundAndHandsOutTheLastGivenFirst) {
  model::BufferPool pool(2);
  model::Buffer a = pool.take(), b = pool.take(), c = pool.take();
  const char* second = b.memory.get();
  const char* third = c.memory.get();
  pool.give(std::move(a));
  pool.give(std::move(b));
  pool.give(std::move(c));  // over the bound: let go
  model::Buffer again = pool.take();
  EXPECT_EQ(again.memory.get(), second);
  EXPECT_EQ(again.size, 0u);
  EXPECT_NE(pool.take().memory.get(), third);
  EXPECT_NE(pool.take().memory.get(), nullptr);  // past the spares: a fresh one
}

// Readers sharing a pool pass their buffers on once a job stops; a block held past its
// job's end keeps its bytes, and its buffer goes back only once it is released.
TEST(BlockReader, ReadersOfOnePoolShareItsBuffersAndHeldBlocksKeepTheirs) {
  const std::string data = data_of(2 * chunk);
  const std::string other = data_of(3 * chunk).substr(chunk);
  auto pool = std::make_shared<model::BufferPool>(4);
  std::atomic<int> reads = 0;
  model::BlockReader first(2, pool), second(2, pool);

  first.start({.read = reading(data, reads), .blocks = 2, .hashes = model::Hashes::chunk_ids, .ahead = false});
  auto held = first.next();
  ASSERT_TRUE(held && *held);
  const char* held_at = (*held)->bytes.data();
  first.stop();

  second.start({.read = reading(other, reads), .blocks = 2, .hashes = model::Hashes::chunk_ids, .ahead = false});
  for (int i = 0; i < 2; ++i) {
    auto block = second.next();
    ASSERT_TRUE(block && *block);
    EXPECT_NE((*block)->bytes.data(), held_at);
    second.release(**block);
  }
  second.stop();
  EXPECT_EQ((*held)->bytes, std::string_view(data).substr(0, chunk));

  first.release(**held);
  EXPECT_EQ(pool->take().memory.get(), held_at);
}

}  // namespace

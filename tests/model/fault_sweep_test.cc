// atomic_bytes with each of its durable steps failing in turn: the error is reported, the
// target holds the old or the new content whole, no temporary file is left, and writing
// again puts the new content in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "model/core/side_thread.h"
#include "model/fs/fault_injection.h"
#include "model/fs/files.h"
#include "support/fault_sweep.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using model::fault::Step;
using testing_support::read_file;
using testing_support::SweepRow;


TEST(FaultSweep, AtomicBytes) {
  const std::string old_bytes = "old content\n";
  const std::string new_bytes = "new content, longer than the old\n";
  // What the target holds after the failure.
  const std::vector<SweepRow<std::string>> rows = {
      {"writing the temporary file", Step::write, old_bytes},
      {"flushing the temporary file", Step::flush, old_bytes},
      {"renaming it over the target", Step::rename, old_bytes},
      {"flushing the directory: in place, perhaps not durable", Step::flush, new_bytes},
  };
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    testing_support::TempDir dir;
    fs::path target = dir / "file";
    testing_support::write_file(target, old_bytes);
    auto run = testing_support::run_with_fault(n, [&] { return model::atomic_bytes(target, new_bytes); });
    const auto* row = testing_support::expect_row(rows, n, run);
    if (!row) {
      EXPECT_EQ(read_file(target), new_bytes);
      break;
    }
    SCOPED_TRACE(row->label);
    EXPECT_EQ(run.result.error().os_error(), EIO);
    EXPECT_EQ(read_file(target), row->left);
    EXPECT_FALSE(testing_support::temporary_left(dir.path()));

    ASSERT_TRUE(model::atomic_bytes(target, new_bytes)) << "the next write";
    EXPECT_EQ(read_file(target), new_bytes);
    EXPECT_FALSE(testing_support::temporary_left(dir.path()));
  }
}

// The one durable write with a writer of its own and a check that reads the written file,
// the flush on the calling thread or beside the check: the same steps, the same outcomes,
// and a failed check leaves the target as it was.
TEST(FaultSweep, WriteDurablyWithACheck) {
  const std::string old_bytes = "old content\n";
  const std::string new_bytes = "new content, written in two calls\n";
  const std::vector<SweepRow<std::string>> rows = {
      {"the first write", Step::write, old_bytes},
      {"the second write", Step::write, old_bytes},
      {"flushing the temporary file", Step::flush, old_bytes},
      {"renaming it over the target", Step::rename, old_bytes},
      {"flushing the directory: in place, perhaps not durable", Step::flush, new_bytes},
  };
  model::SideThread flusher;
  for (model::SideThread* beside : {static_cast<model::SideThread*>(nullptr), &flusher}) {
    SCOPED_TRACE(beside ? "flushed beside the check" : "flushed before the check");
    for (bool passes : {true, false}) {
      for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("step " + std::to_string(n) + (passes ? "" : ", the check failing"));
        testing_support::TempDir dir;
        fs::path target = dir / "file";
        testing_support::write_file(target, old_bytes);
        std::string seen;
        model::DurableWrite how{
            .write = [&](int fd) -> model::Status {
              VERROW_TRY(model::write_all(fd, std::string_view(new_bytes).substr(0, 10)));
              return model::write_all(fd, std::string_view(new_bytes).substr(10));
            },
            .check = [&](const fs::path& temporary) -> model::Status {
              seen = read_file(temporary);
              if (!passes) return model::fail("not what was meant");
              return {};
            },
            .mode = 0600,
            .flusher = beside};
        auto run = testing_support::run_with_fault(n, [&] { return model::write_durably(target, how); });
        if (!passes && !run.failed) {  // the check comes before the rename
          ASSERT_FALSE(run.result);
          EXPECT_EQ(run.result.error().message(), "not what was meant");
          EXPECT_EQ(seen, new_bytes) << "the check saw the whole written file";
          EXPECT_EQ(read_file(target), old_bytes);
          EXPECT_FALSE(testing_support::temporary_left(dir.path()));
          break;
        }
        const auto* row = testing_support::expect_row(rows, n, run);
        if (!row) {
          EXPECT_EQ(seen, new_bytes);
          EXPECT_EQ(read_file(target), new_bytes);
          EXPECT_EQ(testing_support::file_mode(target), 0600u);
          break;
        }
        SCOPED_TRACE(row->label);
        EXPECT_EQ(run.result.error().os_error(), EIO);
        EXPECT_EQ(read_file(target), row->left);
        EXPECT_FALSE(testing_support::temporary_left(dir.path()));
      }
    }
  }
}

TEST(FaultSweep, UnarmedAfterOneFailure) {
  testing_support::TempDir dir;
  model::fault::arm(1);
  EXPECT_FALSE(model::atomic_bytes(dir / "a", "x"));
  EXPECT_TRUE(model::atomic_bytes(dir / "b", "x")) << "one failure, then none";
  model::fault::disarm();
}

}  // namespace

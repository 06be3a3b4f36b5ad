#pragma once
// Failure sweeps over durable writes: an operation is run with its n-th durable step
// (write, flush or rename of model/fs/files.h) failing, for n = 1, 2, … until a run in which
// no step failed, and each test checks what every failure left behind.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>

#include "model/fs/fault_injection.h"

namespace testing_support {

inline const char* step_name(model::fault::Step step) {
  switch (step) {
    case model::fault::Step::write: return "write";
    case model::fault::Step::flush: return "flush";
    case model::fault::Step::rename: return "rename";
  }
  return "?";
}

// Whether a temporary file (".verrow-…") is left anywhere below `dir`.
inline bool temporary_left(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".verrow-")) return true;
  return false;
}

template <class Result>
struct FaultRun {
  Result result;
  std::optional<model::fault::Step> failed;  // none: the run met no failure
};

// Runs `operation` with its `n`-th durable step failing; the seam is unarmed afterwards.
template <class Operation>
auto run_with_fault(std::size_t n, Operation&& operation) -> FaultRun<decltype(operation())> {
  struct Unarm {
    ~Unarm() { model::fault::disarm(); }
  } unarm;
  model::fault::arm(n);
  auto result = std::forward<Operation>(operation)();
  return {std::move(result), model::fault::failed_step()};
}

// One row of a sweep's table: the step that the n-th run fails, and what it must leave.
template <class Outcome>
struct SweepRow {
  const char* label;
  model::fault::Step step;
  Outcome left;
};

// Checks one run of a sweep against `rows` (row n-1 for the n-th run): a run that met a
// failure must report an error and be the row's step; a run that met none must succeed and
// come right after the last row. Returns the row, or nullptr once the sweep is complete.
template <class Outcome, class Result>
const SweepRow<Outcome>* expect_row(const std::vector<SweepRow<Outcome>>& rows, std::size_t n,
                                    const FaultRun<Result>& run) {
  if (!run.failed) {
    EXPECT_TRUE(run.result) << "succeeded only after " << n - 1 << " failures";
    EXPECT_EQ(n, rows.size() + 1) << "the table lists " << rows.size() << " steps";
    return nullptr;
  }
  EXPECT_FALSE(run.result) << "a failed " << step_name(*run.failed) << " reported as success";
  if (n > rows.size()) {
    ADD_FAILURE() << "step " << n << " (" << step_name(*run.failed) << ") is not in the table";
    return nullptr;
  }
  EXPECT_EQ(step_name(*run.failed), std::string(step_name(rows[n - 1].step))) << rows[n - 1].label;
  return &rows[n - 1];
}

}  // namespace testing_support

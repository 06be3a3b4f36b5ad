#pragma once
// What one sync cycle does with one path, from three views of it: the local file as
// scanned (L), the server's entry (R) and the base entry this Mac last agreed with the
// server (B). "Same" means the local file is what it was at that agreement.

#include <optional>

#include "model/records.h"

namespace client {

enum class Action {
  record,               // in sync: the server's entry, if any, becomes the base entry
  nothing,              // in sync and already recorded
  download,             // bring the server's version in; the local file must still be L
  upload,               // commit L (a deletion when absent) against the server's revision
  conflict,             // both sides changed: keep L as a conflict copy, then take the server's
  history_disappeared,  // the server forgot an agreed path while the local file kept it
};

struct Decision {
  int row = 0;  // the rule that matched, 1 to 11 in the order they are tried
  Action action = Action::nothing;
  bool operator==(const Decision&) const = default;
};

// The first matching rule:
//  1  L and R's content equal, or both absent  record
//  2  R, B; same; equal revisions              nothing
//  3  R, B; same; revisions differ             download
//  4  R, B; not same; equal revisions          upload (expected: R's revision)
//  5  R, B; not same; revisions differ; no L   download (the server's version comes back)
//  6  R, B; not same; revisions differ; L      conflict
//  7  R; no B; no L                            download
//  8  R; no B; L                               conflict
//  9  no R; no B; L                            upload (expected: none)
// 10  no R; B; L; same                         history_disappeared
// 11  no R; B; L; not same                     conflict (which then stops the cycle)
Decision decide(const std::optional<model::Content>& local, const model::Entry* remote, const model::Entry* base);

}  // namespace client

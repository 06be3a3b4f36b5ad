#pragma once
// What one sync cycle does with one path, from three views of it: the local file as
// scanned (L), the server's entry (R) and the base entry this Mac last agreed with the
// server (B). "Same" means the local file is what it was at that agreement; "the server
// kept the base" means R has B's revision and B's content. A revision alone does not
// say so: a server root put back from a backup hands its revision numbers out again, for
// other content.

#include <optional>

#include "model/records.h"

namespace client {

enum class Action {
  record,               // in sync: the server's entry, if any, becomes the base entry
  download,             // bring the server's version in; the local file must still be L
  upload,               // commit L (a deletion when absent) against the server's revision
  conflict,             // both sides changed: keep L as a conflict copy, then take the server's
  history_disappeared,  // the server forgot an agreed path while the local file kept it
};

// The first matching rule:
//  L and R's content equal, or both absent          record
//  R, B; same; the server moved on from the base     download
//  R, B; not same; the server kept the base          upload (expected: R's revision)
//  R, B; not same; the server moved on; no L         download (the server's version comes back)
//  R, B; not same; the server moved on; L            conflict
//  R; no B; no L                                     download
//  R; no B; L                                        conflict
//  no R; no B; L                                     upload (expected: none)
//  no R; B; L; same                                  history_disappeared
//  no R; B; L; not same                              conflict (which then stops the cycle)
// R, B and same with the server keeping the base would mean L equals R: the first rule.
Action decide(const std::optional<model::Content>& local, const model::Entry* remote, const model::Entry* base);

}  // namespace client

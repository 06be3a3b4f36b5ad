#pragma once
// The one operation that changes an account store's files: a checked commit of one path.

#include <string_view>

#include "model/block_reader.h"
#include "model/core/error.h"
#include "model/records.h"
#include "server/store.h"

namespace server {

// Applies `commit` by device `device` to `store`, whose expected revision the caller has
// already checked, and returns the new Entry (revision one above the manifest's, the
// commit's content, `device`, the current time).
//
// Checks, in order: the path rule; no case, Unicode or file/directory collision with the
// other live paths (a deletion never collides); for a content, its form and every listed
// chunk of this account ("missing chunk" caused by the system's error, the read error,
// "damaged chunk", "short intermediate chunk"; the first failure in list order, each
// distinct chunk read and hashed once however often it is listed), then the whole file's
// size and SHA-256 ("file integrity failure"); "revision exhausted" at the largest
// revision. Chunks found whole go into the store's verified set, damaged ones out of it.
//
// Then writes the history file, then manifest.json, then replaces the manifest in memory;
// the first failure is returned and the manifest in memory is left as it was. A history
// file whose manifest write failed carries a revision above the manifest's; the next
// accepted commit reuses that revision and replaces it.
//
// The chunks are read with `reader`, whose job it ends. Calls run one at a time (the store
// mutex), on whichever threads.
model::Result<model::Entry> apply(AccountStore& store, model::BlockReader& reader, const model::Commit& commit,
                                  std::string_view device);

}  // namespace server

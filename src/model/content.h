#pragma once
// The well-formedness of a Content record, checked before anything is fetched or
// stored for it.

#include "model/core/error.h"
#include "model/records.h"

namespace model {

// Largest file the system stores: 1 TiB, inclusive.
inline constexpr std::uint64_t largest_content = std::uint64_t{1} << 40;

// Longest request body the server takes: the largest chunk and 1 KiB. A commit is one body.
inline constexpr std::uint64_t largest_request_body = 4'195'328;
// Largest file one commit can describe, inclusive (about 244 GiB): its chunk ids, 67 bytes
// each in the commit's JSON, within the longest body beside the rest of the commit, which
// the longest path, escaped, keeps under 8 KiB.
inline constexpr std::uint64_t largest_committed_content = (largest_request_body - 8192) / 67 * chunk_size;

// Checks, stopping at the first failure: `hash` and then every chunk id, in list order,
// is 64 lowercase hexadecimal characters ("invalid content hash"); the number of chunks
// is `size` / chunk_size rounded up ("invalid chunk count"); `size` is at most
// largest_content ("file exceeds 1 TiB"). Chunk ids are not compared with any data.
Status validate_content(const Content& content);

}  // namespace model

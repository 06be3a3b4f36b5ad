#pragma once
// The well-formedness of a Content record, checked before anything is fetched or
// stored for it.

#include "model/error.h"
#include "model/records.h"

namespace model {

// Largest file the system stores: 1 TiB, inclusive.
inline constexpr std::uint64_t largest_content = std::uint64_t{1} << 40;

// Checks, stopping at the first failure: `hash` and then every chunk id, in list order,
// is 64 lowercase hexadecimal characters ("invalid content hash"); the number of chunks
// is `size` / chunk_size rounded up ("invalid chunk count"); `size` is at most
// largest_content ("file exceeds 1 TiB"). Chunk ids are not compared with any data.
Status validate_content(const Content& content);

}  // namespace model

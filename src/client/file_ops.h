#pragma once
// The small file-system steps that the transfer and copy steps share, over the model's
// (model/files.h). System errors come back unchanged.

#include <cstddef>
#include <filesystem>
#include <span>

#include "model/error.h"
#include "model/side_thread.h"

namespace client {

// Chunk-sized buffers per thread, each made on first use and reused by every scan and
// transfer: a fresh 4 MiB buffer per file would cost more than hashing a small file.
// `index` picks one of them (an upload keeps several chunks on their way at once). The
// content is whatever the last user left.
std::span<char> block_buffer(std::size_t index = 0);

// The calling thread's helper that finishes one transfer (its install or its commit) while
// the caller's connection goes on to the next: one per thread, kept, so that its block
// buffers are made once.
model::SideThread& finishing_thread();

// Appends the rest of the file `from` (from its current offset, at most `limit` bytes) to
// the file `to` and returns how many bytes that was. The system copies the bytes itself
// where it can, without passing them through this process.
model::Result<std::size_t> append_file(int from, int to, std::size_t limit);

// True when something exists at `path`, following symbolic links; a failed look counts as
// nothing there.
bool anything_at(const std::filesystem::path& path);

// Copies the file `from` to the new file `to` with the system's file copy, then flushes
// the copy to stable storage. Fails when `to` exists.
model::Status copy_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace client

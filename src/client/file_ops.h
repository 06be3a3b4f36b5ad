#pragma once
// The small file-system steps that the transfer and copy steps share, over the model's
// (model/fs/files.h). System errors come back unchanged.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>

#include "model/core/error.h"
#include "model/fs/files.h"

namespace client {

// Appends the rest of the file `from` (from its current offset, at most `limit` bytes) to
// the file `to` and returns how many bytes that was. The system copies the bytes itself
// where it can, without passing them through this process; elsewhere they pass through the
// buffer that `buffer` gives, asked for only then.
model::Result<std::size_t> append_file(int from, int to, std::size_t limit,
                                       const std::function<std::span<char>()>& buffer);

// The system's own copy of up to `limit` bytes from `from` to `to` at their offsets
// (copy_file_range on Linux; none on macOS, which copies whole files only): the bytes it
// copied, and whether that is all of them (`limit`, or up to the end of `from`). Where the
// system cannot copy between these two files the rest is left to the caller
// (file_ops_linux.cc, file_ops_darwin.cc).
struct SystemCopy {
  std::size_t copied = 0;
  bool whole = false;
};
model::Result<SystemCopy> system_copy(int from, int to, std::size_t limit);

// Copies the file `from` to the new file `to` (created here, failing when it exists) with
// `from`'s permission bits, and flushes the copy to stable storage. Any failure removes
// `to` again. Errors: the system's error of the step that failed.
model::Status copy_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Looks at a finished copy before it takes its name; its failure is the outcome.
using CopyCheck = std::function<model::Status(const std::filesystem::path& copy)>;

// Makes `to` a copy of the file `from`, with `from`'s permission bits, that appears whole or
// not at all: model::write_durably with the copy as its writer and `check` as its check
// (the temporary file, ".verrow-<uuid>", is one that scans skip). `to` is replaced if it
// exists, so callers look first.
model::Status copy_atomically(const std::filesystem::path& from, const std::filesystem::path& to,
                              const CopyCheck& check);

}  // namespace client

#pragma once
// Every JSON file of the engine is read and written through these two: a whole file holds
// one record; writing lays it out pretty and replaces the file atomically and durably.
// Neither locks the file: writers hold their folder's or server root's lock, and a reader
// sees the complete old or the complete new content because every write is a rename.

#include <filesystem>
#include <utility>

#include "model/core/error.h"
#include "model/fs/files.h"
#include "model/json/json.h"

namespace model {

// The record in the file at `path` (as the caller gives it, absolute or relative).
// Errors: the system's error, unchanged, when the file cannot be read; "invalid {path}"
// caused by the JSON reader's error when the content is not one `T`.
template <class T>
Result<T> read_json(const std::filesystem::path& path) {
  std::string bytes = VERROW_TRY(read_file(path));
  auto record = json::read<T>(bytes);
  if (!record) return fail("invalid " + path.string(), record.error().to_error());
  return std::move(*record);
}

// Writes `record` in the pretty layout, without a final line feed, through atomic_bytes
// (so the file ends with mode 0600 and its parent directory must exist).
// Errors: the writer's error ("path contains invalid UTF-8 characters"), leaving the file
// untouched; otherwise the error of atomic_bytes, unchanged.
template <class T>
Status write_json(const std::filesystem::path& path, const T& record) {
  std::string bytes = VERROW_TRY(json::write(record, json::Layout::pretty));
  return atomic_bytes(path, bytes);
}

}  // namespace model

#pragma once
// Bringing the server's versions of one session's files in, through the chunk cache and a
// staged file in the downloads directory.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/block_reader.h"
#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/records.h"
#include "model/core/side_thread.h"

namespace client {

class Session;
struct UpcomingTransfer;

// The downloads of one session, with the chunk cache files it stored itself (checked as
// they were written, so not read again). Its threads and buffers live as long as it does.
//
// Threads: the session's thread calls every member and makes the requests over the
// session's connection; the chunk storer's threads (chunk_storer.h) check and store the
// chunks that arrive. `flusher_` flushes the assembled file while the session's thread
// looks at it. While the chunks of the next download are fetched, `finisher_` assembles
// this one, looks at the local file, records the replacement and carries it out
// (Session::recover); the session's thread waits for it before it returns.
class Downloader {
 public:
  // Its buffers, and its readers', come from `buffers`.
  explicit Downloader(std::shared_ptr<model::BufferPool> buffers);

  // See Session::download; with `next`, its chunks are fetched while this file is
  // installed.
  model::Status download(Session& session, const std::string& path, const std::optional<model::Content>& expected,
                         const model::Entry& target, const UpcomingTransfer* next);

 private:
  model::Status fetch_missing(Session& session, const model::Content& content);
  model::Status prefetch(Session& session, const model::Content& content, const std::atomic<bool>& enough);
  model::Result<std::vector<std::string_view>> missing_chunks(Session& session, const model::Content& content,
                                                              bool check_cached);
  // Assembles `content` from the chunk cache into a fresh file, verifies it with `reader`
  // and renames it to `staged`.
  model::Status assemble(Session& session, const model::Content& content, const std::filesystem::path& staged,
                         model::BlockReader& reader);
  // Fetches the chunks `ids` and stores each in the chunk cache; a failed or refused
  // request is the error, a body over a chunk's size or of another hash "download failed
  // integrity check". Once `enough` is set, no further chunk is asked for.
  model::Status fetch_chunks(Session& session, const std::vector<std::string_view>& ids,
                             const std::atomic<bool>* enough = nullptr);
  // Chunk cache files this session stored since its last fetch ahead.
  std::unordered_set<std::string> fetched_chunks_;
  std::shared_ptr<model::BufferPool> buffers_;  // the session's
  model::BlockReader looks_;       // the session's thread's looks at files
  model::BlockReader side_looks_;  // the finisher's
  model::SideThread flusher_;
  model::SideThread finisher_;     // last: it goes first
};

}  // namespace client

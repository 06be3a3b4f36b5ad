#pragma once
// Sending local versions of one session's files to the server: their chunks, then the
// commits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/http_client.h"
#include "model/block_reader.h"
#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/records.h"
#include "model/core/side_thread.h"

namespace client {

class Session;
struct UpcomingTransfer;

// The uploads of one session, with what they keep from one file to the next: the chunks
// the server confirmed, the second connection, and the first look at the next file. Its
// threads live as long as it does; its readers draw their buffers from the session's pool.
//
// Threads: the session's thread calls every member and makes the requests over the
// session's connection. `chunk_reader_`'s thread reads and hashes the chunks ahead of
// their requests. While the chunks of the next upload go out, `finisher_` runs the last
// look, the commit (over the second connection), the save of state.json and the first
// look at that next file; the session's thread waits for it before it returns.
class Uploader {
 public:
  // Chunks on their way at once; see upload.cc.
  static constexpr std::size_t upload_window = 4;

  explicit Uploader(const std::shared_ptr<model::BufferPool>& buffers)
      : chunk_reader_(upload_window, buffers), looks_(2, buffers), side_looks_(2, buffers) {}

  // The upload-and-commit step of a pass: the file at `path` must still be `local` (absent:
  // a deletion) before its upload ("file changed since scan") and after it ("file changed
  // before commit"); it is committed against `expected_revision` and the server's entry
  // becomes the path's base entry. With `next`, its chunks are sent while this file is
  // committed.
  model::Status upload_and_commit(Session& session, const std::string& path,
                                  const std::optional<model::Content>& local,
                                  std::optional<std::uint64_t> expected_revision, const UpcomingTransfer* next);
  // See Session::upload; once `enough` is set, no further chunk is read.
  model::Status upload(Session& session, std::string_view path, const std::vector<std::string>& chunks,
                       const std::atomic<bool>* enough = nullptr);
  // See Session::commit, over `client`; a failed commit lets go of what this session
  // believed the server held of `content`.
  model::Result<model::Entry> commit_here(HttpClient& client, const std::string& path,
                                          std::optional<std::uint64_t> expected_revision,
                                          const std::optional<model::Content>& content);
  // A look made in an earlier pass is no look for the next one.
  void new_pass() { look_ahead_.reset(); }

 private:
  static model::Result<model::Entry> commit(HttpClient& client, const std::string& path,
                                            std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content);
  model::Status forgetting_on_failure(model::Status outcome, const std::optional<model::Content>& content);
  void forget(const model::Content& content);

  // The first look at the next upload's file, made beside the commit before it while its
  // chunks were going; good for that upload of this pass only.
  struct LookAhead {
    std::string path;
    model::Result<bool> unchanged;
  };

  // Chunks the server said it holds, or took, since the last head start of an upload.
  std::unordered_set<std::string> confirmed_chunks_;
  // The second connection, made on first use, for commits that run beside uploads.
  std::optional<HttpClient> side_http_;
  std::optional<LookAhead> look_ahead_;
  // Each chunk on its way holds one of its buffers from its read until the server holds it.
  model::BlockReader chunk_reader_;
  model::BlockReader looks_;       // the session's thread's looks at files
  model::BlockReader side_looks_;  // the finisher's
  model::SideThread finisher_;     // last: it goes first
};

}  // namespace client

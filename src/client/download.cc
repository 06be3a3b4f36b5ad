// Bringing the server's version of a path in. The new file is assembled and verified in the
// downloads directory first; only then is the replacement recorded, and `recover` carries
// it out, so a crash at any moment leaves something the next run can finish or drop.

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/chunk_storer.h"
#include "client/emptied_directory.h"
#include "client/file_ops.h"
#include "client/layout.h"
#include "client/downloader.h"
#include "client/looks.h"
#include "client/messages.h"
#include "client/session.h"
#include "client/transfer_window.h"
#include "model/content.h"
#include "model/fs/files.h"
#include "model/fs/platform_files.h"
#include "model/core/side_thread.h"

namespace client {
namespace {

// Chunks of one download on their way at once. The server shares the connection among
// them, so more would leave more chunks half-fetched when the process is stopped; a slow
// link carries fewer (`TransferWindow::room_for_body`).
constexpr std::size_t download_window = 2;
// Chunks held in memory at once, from their request until their bytes are written, 4 MiB each.
constexpr std::size_t chunks_held = 4;
// Chunks asked for and not yet stored, each at most a temporary file on its way to the disk.
constexpr std::size_t chunks_unstored = 10;
// Threads that store the chunks of one download, each flushing one chunk at a time. Their
// bytes are spent before the flush, so while a large flush elsewhere holds the disk up,
// further chunks still arrive and are written.
constexpr std::size_t storing_threads = 6;
// The size from which the next download's chunks are fetched while this one is installed.
constexpr std::uint64_t fetch_ahead_from = 1 << 20;

// Whether the chunk cache file `path` holds the chunk `id`: no longer than a chunk and of
// that hash.
model::Result<bool> cached_chunk_holds(model::BlockReader& reader, const std::filesystem::path& path,
                                       std::string_view id) {
  model::FileDescriptor file = VERROW_TRY(model::open_for_reading(path));
  reader.start({.read = [fd = file.get()](std::size_t, std::span<char> buffer) { return model::read_up_to(fd, buffer); },
                .blocks = 1,
                .hashes = model::Hashes::chunk_ids,
                .expected = {id},
                .ahead = false});
  std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next());
  const bool holds = block && block->matches && block->bytes.size() <= model::chunk_size;
  if (block) reader.release(*block);
  reader.stop();
  return holds;
}

}  // namespace

Downloader::Downloader(std::shared_ptr<model::BufferPool> buffers)
    : buffers_(std::move(buffers)), looks_(2, buffers_), side_looks_(2, buffers_) {}

model::Status Session::download(const std::string& path, const std::optional<model::Content>& expected,
                                const model::Entry& target) {
  return downloader_->download(*this, path, expected, target, nullptr);
}

model::Status Downloader::download(Session& session, const std::string& path,
                                   const std::optional<model::Content>& expected, const model::Entry& target,
                                   const UpcomingTransfer* next) {
  std::optional<std::filesystem::path> staged;
  bool ready = true;
  if (target.content) {
    // Checked before its hash and chunk ids become file names.
    VERROW_TRY(model::validate_content(*target.content));
    VERROW_TRY(model::private_dir(layout::downloads_dir(session.state_dir)));
    staged = layout::staged_file(session.state_dir, target.content->hash);
    // Of one size, the whole hash alone tells the file.
    ready = model::exists_followed(*staged) && VERROW_TRY(holds(looks_, *staged, *target.content, model::Hashes::whole));
    if (!ready) VERROW_TRY(fetch_missing(session, *target.content));
  }
  // The rest only looks at files and changes the folder and state.json, so it runs beside
  // the connection, which meanwhile fetches the chunks of the download that comes next:
  // all of them, unless the install fails first, so that the next download starts with
  // its install.
  auto install = [&](model::BlockReader& reader) -> model::Status {
    if (target.content) {
      if (!ready) VERROW_TRY(assemble(session, *target.content, *staged, reader));
      // Where no file may be, an emptied directory left by an earlier deletion must not
      // block the new file for good.
      if (!expected) VERROW_TRY(clear_emptied_directory(session.config.folder, path));
    }
    if (!VERROW_TRY(holds_local(reader, session.local_folder(), path, expected, model::Hashes::chunk_ids)))
      return model::fail("file changed before download could be applied");
    VERROW_TRY(session.record_pending(Pending{.path = path, .expected = expected, .target = target, .staged = staged}));
    // The staged file was looked at a moment ago by this process, which alone writes there.
    return session.recover(reader, Session::Staged::just_checked);
  };
  // A small file's install and fetch are a few flushes each, which run no faster side by
  // side: only a large next file is fetched ahead.
  if (!next || next->content->size < fetch_ahead_from) return install(looks_);
  return finish_beside(
      finisher_, session.http, [&] { return install(side_looks_); },
      [&](const std::atomic<bool>& enough) { (void)prefetch(session, *next->content, enough); });
}

// Brings every chunk of `content` into the chunk cache: those the cache holds (checked,
// unless this session stored them itself) stay, the server sends the rest.
model::Status Downloader::fetch_missing(Session& session, const model::Content& content) {
  return fetch_chunks(session, VERROW_TRY(missing_chunks(session, content, true)));
}

// Fetches the chunks of `content` that the cache lacks until `enough` is set. What it
// stores is what the next download trusts; older entries are let go, so that the set stays
// the size of a file or two however long the session runs.
model::Status Downloader::prefetch(Session& session, const model::Content& content, const std::atomic<bool>& enough) {
  fetched_chunks_.clear();
  return fetch_chunks(session, VERROW_TRY(missing_chunks(session, content, false)), &enough);
}

// The chunks of `content`, once each, that the cache lacks. With `check_cached`, a cached
// chunk that this session did not store itself counts only when its bytes hash to its id.
model::Result<std::vector<std::string_view>> Downloader::missing_chunks(Session& session,
                                                                        const model::Content& content,
                                                                        bool check_cached) {
  VERROW_TRY(model::private_dir(layout::chunk_cache_dir(session.state_dir)));
  std::vector<std::string_view> missing;
  std::unordered_set<std::string_view> looked_at;  // a chunk repeated in the file is fetched once
  for (const std::string& id : content.chunks) {
    if (!looked_at.insert(id).second) continue;
    auto cached = layout::chunk_cache_file(session.state_dir, id);
    if (model::exists_followed(cached)) {
      // What this session stored was checked as it was written; the assembled file is
      // checked whole in any case.
      if (!check_cached || fetched_chunks_.contains(id)) continue;
      if (VERROW_TRY(cached_chunk_holds(looks_, cached, id))) continue;
    }
    missing.push_back(id);
  }
  return missing;
}

// Assembles `content` from the chunk cache into a fresh file, verifies it and renames it
// to `staged`, durably. A failed attempt removes its file: after a full disk, the space it
// held is what the next attempt needs.
model::Status Downloader::assemble(Session& session, const model::Content& content,
                                   const std::filesystem::path& staged, model::BlockReader& reader) {
  // A buffer only where the system does not copy the bytes itself, back in the pool
  // before the look at the result takes its own.
  model::Buffer copy;
  auto room = [&] {
    if (!copy.memory) copy = buffers_->take();
    return copy.room();
  };
  auto append_all = [&](int fd) -> model::Status {
    for (const std::string& id : content.chunks) {
      model::FileDescriptor cached =
          VERROW_TRY(model::open_for_reading(layout::chunk_cache_file(session.state_dir, id)));
      if (VERROW_TRY(append_file(cached.get(), fd, model::chunk_size + 1, room)) > model::chunk_size)
        return model::fail(std::string(messages::assembled_integrity));
      // The cache file is read once, here, and was flushed when stored: its pages are let
      // go, so that the next chunks reuse them instead of crowding the page cache with a
      // second copy of every download.
      model::let_go_of_cached_pages(cached.get());
    }
    return {};
  };
  auto append_chunks = [&](int fd) -> model::Status {
    model::Status appended = append_all(fd);
    buffers_->give(std::move(copy));
    return appended;
  };
  // The look at what was written runs while it is flushed: it only reads. Its chunks were
  // checked as they were stored, so of one size the whole hash alone tells the file.
  auto verified = [&](const std::filesystem::path& assembly) -> model::Status {
    if (!VERROW_TRY(holds(reader, assembly, content, model::Hashes::whole)))
      return model::fail(std::string(messages::assembled_integrity));
    return {};
  };
  // Staged files get the default mode of new files; the rename replaces a differing one.
  // Checked and flushed, the file is not read again on its way into the folder: its pages
  // go, so that the next files reuse them, and a sync that brings in gigabytes does not
  // push what the user works with out of memory.
  return model::write_durably(staged, {.write = append_chunks,
                                       .check = verified,
                                       .mode = 0666,
                                       .flusher = &flusher_,
                                       .let_go_once_flushed = true});
}

namespace {

// Several chunks are fetched at once; each is checked and stored in the cache, in the order
// of the file, as soon as it and those before it have arrived: a failure leaves exactly the
// chunks before it stored, whatever order the answers came in. Storing runs beside the
// connection, which meanwhile receives the chunks after it. Items are the chunks to fetch.
class DownloadPolicy final : public TransferWindow::Policy {
 public:
  DownloadPolicy(const std::vector<std::string_view>& ids, ChunkStorer& storer, model::BufferPool& buffers)
      : storer_(storer), buffers_(buffers), arrived_(ids.size()) {
    routes_.reserve(ids.size());
    for (std::string_view id : ids) routes_.push_back("chunks/" + std::string(id));
  }

  void start_requests(TransferWindow& window) override {
    progress_ = storer_.progress();
    for (model::Buffer& spent : storer_.take_spent()) buffers_.give(std::move(spent));
    while (next_ < routes_.size() && window.wanted(next_) && window.running() < download_window &&
           window.room_for_body() && next_ - progress_.released < chunks_held &&
           next_ - progress_.stored < chunks_unstored) {
      window.start(next_, {.method = Method::get, .route = routes_[next_], .into = &buffers_}, next_);
      ++next_;
    }
  }

  bool step(TransferWindow&) override {
    if (handed_ == next_ || !arrived_[handed_]) return false;
    storer_.hand(std::move(*arrived_[handed_]));
    arrived_[handed_].reset();
    ++handed_;
    return true;
  }

  // Every chunk before the first failure, and once enough those asked for, is handed over.
  bool unfinished(const TransferWindow& window) override {
    return !progress_.failed && handed_ < routes_.size() && window.wanted(handed_);
  }

  // Every chunk asked for is with the storer, and no more may be held.
  void wait_beside() override { storer_.wait_beyond(progress_); }

  void answered(TransferWindow& window, std::size_t i, model::Result<Response> answer) override {
    if (!answer) return window.fail_at(i, std::move(answer).error());
    model::Status checked = checked_body(*answer);
    if (checked)
      arrived_[i] = std::move(answer->buffer);
    else
      window.fail_at(i, std::move(checked).error());
    buffers_.give(std::move(answer->buffer));  // nothing, once handed on
  }

  std::size_t next_item() const override { return next_; }

  std::size_t handed() const { return handed_; }

 private:
  // The body goes into a buffer one byte longer than a chunk may be: a body that fills it
  // is too long.
  static model::Status checked_body(const Response& response) {
    VERROW_TRY(expect_success(response));
    if (response.buffer.size >= model::buffer_size) return model::fail(std::string(messages::download_integrity));
    return {};
  }

  ChunkStorer& storer_;
  model::BufferPool& buffers_;
  std::vector<std::string> routes_;
  std::vector<std::optional<model::Buffer>> arrived_;
  ChunkStorer::Progress progress_;
  std::size_t next_ = 0;    // the next chunk to ask for
  std::size_t handed_ = 0;  // chunks handed to the storer
};

}  // namespace

// Fetches the chunks `ids` and stores each in the chunk cache. Each chunk is hashed while it
// is written, so the check holds the connection up no more than the storing does. A single
// chunk has nothing to overlap with: it is stored on this thread; a few chunks need no more
// threads than they are.
model::Status Downloader::fetch_chunks(Session& session, const std::vector<std::string_view>& ids,
                                       const std::atomic<bool>* enough) {
  ChunkStorer storer(
      [&](std::size_t i, std::string_view bytes, model::SideThread& hasher, const ChunkStorer::InTurn& in_turn,
          const ChunkStorer::Release& release) -> model::Status {
        if (!VERROW_TRY(model::atomic_chunk(layout::chunk_cache_file(session.state_dir, ids[i]), bytes, ids[i],
                                            hasher, in_turn, release)))
          return model::fail(std::string(messages::download_integrity));
        return {};
      },
      ids.size() > 1 ? std::min(ids.size(), storing_threads) : 0);
  DownloadPolicy policy(ids, storer, *buffers_);
  TransferWindow window(session.http, enough);
  model::Status fetched = window.run(policy);
  // A store can only have failed at a chunk before every failed answer: it was handed on.
  model::Status stored = storer.finish();
  for (model::Buffer& spent : storer.take_spent()) buffers_->give(std::move(spent));
  if (!stored) return stored;
  for (std::size_t i = 0; i < policy.handed(); ++i) fetched_chunks_.emplace(ids[i]);
  return fetched;
}

}  // namespace client

// Sending a local version to the server: its chunks, then the commit.

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/looks.h"
#include "client/messages.h"
#include "client/session.h"
#include "client/transfer_window.h"
#include "client/uploader.h"
#include "model/block_reader.h"
#include "model/fs/files.h"
#include "model/paths.h"

namespace client {

namespace {

std::string chunk_route(std::string_view id) { return "chunks/" + std::string(id); }

// Chunks of one file on their way at once (Uploader::upload_window), each holding a 4 MiB
// buffer from its read until the server holds it: one being read and hashed on the side,
// the others asked about or being sent. A question waits on the server behind the chunk
// being stored, so one more chunk asked about than bodies sent keeps the next body ready
// when a store ends. Bodies sent at once: the server receives the next while it stores the
// one before; a slow link carries fewer (`TransferWindow::room_for_body`).
constexpr std::size_t put_window = 2;

// Files from this size on are read ahead on the reader's thread: below it handing a block
// over costs about what reading and hashing it does.
constexpr std::uint64_t ahead_from = 1 << 20;

}  // namespace

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks) {
  return uploader_->upload(*this, path, chunks);
}

model::Result<model::Entry> Session::commit(const std::string& path, std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content) {
  return uploader_->commit_here(http, path, expected_revision, content);
}

model::Status Uploader::upload_and_commit(Session& session, const std::string& path,
                                          const std::optional<model::Content>& local,
                                          std::optional<std::uint64_t> expected_revision,
                                          const UpcomingTransfer* next) {
  // The file is looked at again around the upload, so that only content that is on disk
  // as the scan saw it is ever committed. A look compares chunk ids, which with the size
  // settle the whole hash too. The first look may have been made already, beside the
  // commit before this one.
  auto first_look = [&]() -> model::Result<bool> {
    std::optional<LookAhead> made = std::exchange(look_ahead_, std::nullopt);
    if (made && made->path == path) return std::move(made->unchanged);
    return holds_local(looks_, session.local_folder(), path, local, model::Hashes::chunk_ids);
  };
  // Every failure names the file; the commit's own do already.
  using messages::about;
  if (!VERROW_TRY(about(first_look(), path))) return messages::fail_about(messages::file_changed_since_scan, path);
  if (local) VERROW_TRY(about(upload(session, path, local->chunks), path));
  auto finish = [&](HttpClient& client, model::BlockReader& reader) -> model::Status {
    if (!VERROW_TRY(about(holds_local(reader, session.local_folder(), path, local, model::Hashes::chunk_ids), path)))
      return messages::fail_about(messages::file_changed_before_commit, path);
    model::Entry entry = VERROW_TRY(commit(client, path, expected_revision, local));
    return about(session.record_base(path, std::move(entry)), path);
  };
  if (!next) return forgetting_on_failure(finish(session.http, looks_), local);
  // The last look, the commit and the save run beside the connection, over a second one,
  // while the connection sends the chunks of the upload that comes next: all of them,
  // unless the commit fails first, so that the next upload starts with its commit.
  if (!side_http_) side_http_ = VERROW_TRY(about(http_client(session.config), path));
  model::Status outcome = finish_beside(
      finisher_, session.http,
      [&]() -> model::Status {
        VERROW_TRY(finish(*side_http_, side_looks_));
        const std::optional<model::Content> ahead(*next->content);
        look_ahead_ = LookAhead{.path = std::string(next->path),
                                .unchanged = holds_local(side_looks_, session.local_folder(), next->path, ahead,
                                                         model::Hashes::chunk_ids)};
        return {};
      },
      [&](const std::atomic<bool>& enough) {
        // What the head start confirms is what the next upload skips; older confirmations
        // are let go, so that the set stays the size of a file or two however long the
        // session runs.
        confirmed_chunks_.clear();
        (void)upload(session, next->path, next->content->chunks, &enough);
      });
  return forgetting_on_failure(std::move(outcome), local);
}

model::Result<model::Entry> Uploader::commit_here(HttpClient& client, const std::string& path,
                                                  std::optional<std::uint64_t> expected_revision,
                                                  const std::optional<model::Content>& content) {
  model::Result<model::Entry> entry = commit(client, path, expected_revision, content);
  if (!entry && content) forget(*content);
  return entry;
}

model::Status Uploader::forgetting_on_failure(model::Status outcome, const std::optional<model::Content>& content) {
  if (!outcome && content) forget(*content);
  return outcome;
}

// A commit refused for a chunk the server no longer holds (damaged since it was confirmed)
// would fail for as long as the session believes it held: the next upload asks again.
void Uploader::forget(const model::Content& content) {
  for (const std::string& id : content.chunks) confirmed_chunks_.erase(id);
}

namespace {

// Each chunk on its way holds a buffer of the reader from its read until the server holds
// it; its HEAD runs beside those of the chunks around it, and the chunks the server lacks
// wait in turn for their PUT. Items are the planned chunks, in the order of the file.
class UploadPolicy final : public TransferWindow::Policy {
 public:
  UploadPolicy(model::BlockReader& reader, const std::vector<std::string>& chunks, const std::vector<std::size_t>& plan,
               std::unordered_set<std::string>& confirmed)
      : reader_(reader),
        chunks_(chunks),
        plan_(plan),
        confirmed_(confirmed),
        slots_(Uploader::upload_window),
        reading_(!plan.empty()) {}

  void start_requests(TransferWindow& window) override {
    while (puts_running_ < put_window && !put_queue_.empty() && window.room_for_body()) {
      std::size_t s = put_queue_.front();
      put_queue_.pop_front();
      Slot& slot = *slots_[s];
      if (window.wanted(slot.item) &&
          window.start(slot.item,
                       {.method = Method::put,
                        .route = slot.route,
                        .body = slot.block.bytes,
                        .content_type = "application/octet-stream"},
                       s)) {
        ++puts_running_;
        continue;
      }
      free_slot(s);
    }
  }

  bool step(TransferWindow& window) override {
    if (!reading_) return false;
    if (!window.wanted(taken_)) {
      reader_.stop();
      reading_ = false;
      return true;
    }
    if (!reader_.ready() && window.running() > 0) return false;
    model::Result<std::optional<model::BlockReader::Block>> read = reader_.next();
    if (!read || !*read) {
      reading_ = false;
      if (!read) window.fail_at(taken_, std::move(read).error());
      return true;
    }
    const std::size_t item = taken_++;
    model::BlockReader::Block& block = **read;
    if (!block.matches || block.bytes.size() > model::chunk_size) {
      // What is sent is what was just read and checked, never what the scan remembered.
      window.fail_at(item, model::Error("file changed while uploading; retrying later"));
      reader_.release(block);
      return true;
    }
    const std::size_t s = block.buffer;
    slots_[s] = Slot{.item = item, .route = chunk_route(chunks_[plan_[item]]), .block = std::move(block)};
    if (!window.start(item, {.method = Method::head, .route = slots_[s]->route}, s)) free_slot(s);
    return true;
  }

  bool unfinished(const TransferWindow& window) override {
    return reading_ || window.running() > 0;
  }

  void answered(TransferWindow& window, std::size_t s, model::Result<Response> answer) override {
    Slot& slot = *slots_[s];
    if (slot.put) --puts_running_;
    if (!answer) {
      window.fail_at(slot.item, std::move(answer).error());
    } else if (!slot.put && answer->status == 404) {
      slot.put = true;
      put_queue_.push_back(s);
      return;
    } else if (auto held = expect_success(*answer); !held) {
      window.fail_at(slot.item, std::move(held).error());
    } else {
      confirmed_.emplace(chunks_[plan_[slot.item]]);
    }
    free_slot(s);
  }

  std::size_t next_item() const override { return taken_; }

 private:
  struct Slot {
    std::size_t item = 0;
    std::string route;
    model::BlockReader::Block block;
    bool put = false;
  };

  void free_slot(std::size_t s) {
    reader_.release(slots_[s]->block);
    slots_[s].reset();
  }

  model::BlockReader& reader_;
  const std::vector<std::string>& chunks_;
  const std::vector<std::size_t>& plan_;
  std::unordered_set<std::string>& confirmed_;
  std::vector<std::optional<Slot>> slots_;  // by the reader's buffer
  std::deque<std::size_t> put_queue_;       // slots whose chunk the server lacks, in turn
  std::size_t puts_running_ = 0;
  std::size_t taken_ = 0;  // blocks taken from the reader
  bool reading_;
};

}  // namespace

model::Status Uploader::upload(Session& session, std::string_view path, const std::vector<std::string>& chunks,
                               const std::atomic<bool>* enough) {
  auto file_path = VERROW_TRY(model::checked_join(session.config.folder, path, false));
  model::FileDescriptor file = VERROW_TRY(model::open_for_reading(file_path));
  // What the server confirmed to this session already needs no second look, and a chunk
  // repeated in the file goes once.
  std::vector<std::size_t> plan;
  std::vector<std::string_view> planned_ids;
  {
    std::unordered_set<std::string_view> planned;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (confirmed_chunks_.contains(chunks[i]) || !planned.insert(chunks[i]).second) continue;
      plan.push_back(i);
      planned_ids.push_back(chunks[i]);
    }
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return model::fail_errno();
  HttpClient& http = session.http;
  chunk_reader_.start({.read = [&, fd = file.get()](std::size_t k, std::span<char> buffer) {
                         return model::read_up_to_at(fd, plan[k] * model::chunk_size,
                                                     buffer.first(model::chunk_size));
                       },
                       .blocks = plan.size(),
                       .hashes = model::Hashes::chunk_ids,
                       .expected = std::move(planned_ids),
                       .ahead = plan.size() > 1 || (!plan.empty() && static_cast<std::uint64_t>(info.st_size) >= ahead_from),
                       .on_ready = [&http] { http.wake(); }});
  model::StopReading stop_reading(chunk_reader_);  // before the file closes and the slots go
  UploadPolicy policy(chunk_reader_, chunks, plan, confirmed_chunks_);
  TransferWindow window(http, enough);
  VERROW_TRY(window.run(policy));
  return file.close();
}

model::Result<model::Entry> Uploader::commit(HttpClient& client, const std::string& path,
                                             std::optional<std::uint64_t> expected_revision,
                                             const std::optional<model::Content>& content) {
  model::Commit request{.path = path, .expected = expected_revision, .content = content};
  std::string body = VERROW_TRY(json_body(request));
  // A refused revision names the file in its own words; any other failure is named here.
  Response answer = VERROW_TRY(messages::about(
      client.send({.method = Method::post, .route = "commit", .body = body, .content_type = "application/json"}),
      path));
  if (answer.status == 409) return model::fail(messages::another_mac_changed(path));
  VERROW_TRY(messages::about(expect_success(answer), path));
  return messages::about(read_answer<model::Entry>(answer), path);
}

}  // namespace client

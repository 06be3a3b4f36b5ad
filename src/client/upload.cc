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
// one before.
constexpr std::size_t put_window = 2;

// Files from this size on are read ahead on the reader's thread: below it handing a block
// over costs about what reading and hashing it does.
constexpr std::uint64_t ahead_from = 1 << 20;

}  // namespace

model::Status Session::upload_and_commit(const std::string& path, const std::optional<model::Content>& local,
                                         std::optional<std::uint64_t> expected_revision) {
  return uploader_->upload_and_commit(*this, path, local, expected_revision, nullptr);
}

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks) {
  return uploader_->upload(*this, path, chunks);
}

model::Result<model::Entry> Session::commit(const std::string& path, std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content) {
  return Uploader::commit(http, path, expected_revision, content);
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
    session.state.files[path] = std::move(entry);
    return about(session.save_change(path), path);
  };
  if (!next) return finish(session.http, looks_);
  // The last look, the commit and the save run beside the connection, over a second one,
  // while the connection sends the chunks of the upload that comes next: all of them,
  // unless the commit fails first, so that the next upload starts with its commit.
  if (!side_http_) side_http_ = VERROW_TRY(about(http_client(session.config), path));
  std::atomic<bool> failed = false;
  model::Status outcome;
  finisher_.begin([&] {
    outcome = finish(*side_http_, side_looks_);
    if (outcome) {
      const std::optional<model::Content> ahead(*next->content);
      look_ahead_ = LookAhead{.path = std::string(next->path),
                              .unchanged = holds_local(side_looks_, session.local_folder(), next->path, ahead,
                                                       model::Hashes::chunk_ids)};
      return;
    }
    failed = true;
    session.http.wake();
  });
  // Only a head start: whatever it leaves unsent, or fails at, the next upload does itself.
  // What it confirms is what the next upload skips; older confirmations are let go, so that
  // the set stays the size of a file or two however long the session runs.
  confirmed_chunks_.clear();
  (void)upload(session, next->path, next->content->chunks, &failed);
  finisher_.wait();
  return outcome;
}

model::Status Uploader::upload(Session& session, std::string_view path, const std::vector<std::string>& chunks,
                               const std::atomic<bool>* enough) {
  HttpClient& http = session.http;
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
  // Each chunk on its way holds a buffer of the reader from its read until the server holds
  // it; its HEAD runs beside those of the chunks around it, and the chunks the server lacks
  // wait in turn for their PUT. The first failure in the order of the file is the upload's:
  // after it nothing new is read, and only the chunks before it still go out.
  struct Slot {
    std::size_t chunk = 0;
    std::string route;
    model::BlockReader::Block block;
    bool put = false;
  };
  std::vector<std::optional<Slot>> slots(upload_window);
  std::optional<std::pair<std::size_t, model::Error>> failure;
  auto fail_at = [&](std::size_t chunk, model::Error error) {
    if (!failure || chunk < failure->first) failure.emplace(chunk, std::move(error));
  };
  auto wanted = [&](std::size_t chunk) { return !failure || chunk < failure->first; };
  auto free_slot = [&](std::size_t s) {
    chunk_reader_.release(slots[s]->block);
    slots[s].reset();
  };

  std::deque<std::size_t> put_queue;  // slots whose chunk the server lacks, in turn
  std::size_t puts_running = 0;

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return model::fail_errno();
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
  bool reading = !plan.empty();
  std::size_t taken = 0;  // blocks taken from the reader

  StartedRequests started(http);
  for (;;) {
    while (puts_running < put_window && !put_queue.empty()) {
      std::size_t s = put_queue.front();
      put_queue.pop_front();
      Slot& slot = *slots[s];
      if (!wanted(slot.chunk)) {
        free_slot(s);
        continue;
      }
      auto put = http.start({.method = Method::put,
                             .route = slot.route,
                             .body = slot.block.bytes,
                             .content_type = "application/octet-stream"},
                            s);
      if (put) {
        ++puts_running;
      } else {
        fail_at(slot.chunk, std::move(put).error());
        free_slot(s);
      }
    }
    if (reading && (failure || (enough && *enough))) {
      chunk_reader_.stop();
      reading = false;
    }
    if (reading && (chunk_reader_.ready() || http.running() == 0)) {
      model::Result<std::optional<model::BlockReader::Block>> read = chunk_reader_.next();
      if (!read || !*read) {
        reading = false;
        if (!read) fail_at(plan[taken], std::move(read).error());
        continue;
      }
      ++taken;
      model::BlockReader::Block& block = **read;
      const std::size_t chunk = plan[block.index];
      if (!block.matches || block.bytes.size() > model::chunk_size) {
        // What is sent is what was just read and checked, never what the scan remembered.
        fail_at(chunk, model::Error("file changed while uploading; retrying later"));
        chunk_reader_.release(block);
        continue;
      }
      const std::size_t s = block.buffer;
      slots[s] = Slot{.chunk = chunk, .route = chunk_route(chunks[chunk]), .block = std::move(block)};
      if (auto head = http.start({.method = Method::head, .route = slots[s]->route}, s); !head) {
        fail_at(chunk, std::move(head).error());
        free_slot(s);
      }
      continue;
    }
    std::optional<HttpClient::Finished> done = http.finished_or_woken();
    if (!done) {
      // Woken by the reader, or by a wake already seen: nothing has finished.
      if (reading || http.running() > 0) continue;
      break;
    }
    Slot& slot = *slots[done->tag];
    bool queued = false;
    if (slot.put) --puts_running;
    if (!done->answer) {
      fail_at(slot.chunk, std::move(done->answer).error());
    } else if (!slot.put && done->answer->status == 404) {
      slot.put = queued = true;
      put_queue.push_back(done->tag);
    } else if (auto held = expect_success(*done->answer); !held) {
      fail_at(slot.chunk, std::move(held).error());
    } else {
      confirmed_chunks_.emplace(chunks[slot.chunk]);
    }
    if (!queued) free_slot(done->tag);
  }
  if (failure) return model::fail(std::move(failure->second));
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

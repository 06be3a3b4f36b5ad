// Sending a local version to the server: its chunks, then the commit.

#include <unistd.h>

#include <atomic>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "client/file_ops.h"
#include "client/session.h"
#include "model/files.h"
#include "model/hash.h"
#include "model/paths.h"
#include "model/side_thread.h"

namespace client {

namespace {

std::string chunk_route(std::string_view id) { return "chunks/" + std::string(id); }

// Chunks of one file on their way at once, each holding a 4 MiB buffer from its read
// until the server holds it: one being read and hashed on the side, the others asked
// about or being sent. A question waits on the server behind the chunk being stored, so
// one more chunk asked about than bodies sent keeps the next body ready when a store ends.
constexpr std::size_t upload_window = 4;
// Bodies sent at once: the server receives the next while it stores the one before.
constexpr std::size_t put_window = 2;

// The next chunk's read and check, run on a thread beside the requests so that reading
// and hashing 4 MiB never holds the connection up.
struct ChunkRead {
  std::size_t slot = 0;
  model::Result<std::size_t> length = std::size_t{0};
  bool matches = false;
};

}  // namespace

model::Status Session::upload_and_commit(const std::string& path, const std::optional<model::Content>& local,
                                         std::optional<std::uint64_t> expected_revision) {
  return upload_and_commit(path, local, expected_revision, nullptr);
}

model::Status Session::upload_and_commit(const std::string& path, const std::optional<model::Content>& local,
                                         std::optional<std::uint64_t> expected_revision, const UpcomingTransfer* next) {
  // The file is looked at again around the upload, so that only content that is on disk
  // as the scan saw it is ever committed. The first look may have been made already, beside
  // the commit before this one.
  auto first_look = [&]() -> model::Result<std::optional<model::Content>> {
    std::optional<LookAhead> made = std::exchange(look_ahead, std::nullopt);
    if (made && made->path == path) return std::move(made->content);
    return describe_local(path);
  };
  if (VERROW_TRY(first_look()) != local) return model::fail("file changed since scan");
  if (local) VERROW_TRY(upload(path, local->chunks));
  auto finish = [&](HttpClient& client) -> model::Status {
    if (VERROW_TRY(describe_local(path)) != local) return model::fail("file changed before commit");
    model::Entry entry = VERROW_TRY(commit(client, path, expected_revision, local));
    state.files[path] = std::move(entry);
    return save_change(path);
  };
  if (!next) return finish(http);
  // The last look, the commit and the save run beside the connection, over a second one,
  // while the connection sends the chunks of the upload that comes next: all of them,
  // unless the commit fails first, so that the next upload starts with its commit.
  if (!side_http) side_http = VERROW_TRY(http_client(config));
  model::SideThread& committer = finishing_thread();
  std::atomic<bool> failed = false;
  model::Status outcome;
  committer.begin([&] {
    outcome = finish(*side_http);
    if (outcome) {
      look_ahead = LookAhead{.path = std::string(next->path), .content = describe_local(next->path)};
      return;
    }
    failed = true;
    http.wake();
  });
  // Only a head start: whatever it leaves unsent, or fails at, the next upload does itself.
  // What it confirms is what the next upload skips; older confirmations are let go, so that
  // the set stays the size of a file or two however long the session runs.
  confirmed_chunks.clear();
  (void)upload(next->path, next->content->chunks, &failed);
  committer.wait();
  return outcome;
}

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks) {
  return upload(path, chunks, nullptr);
}

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks,
                              const std::atomic<bool>* enough) {
  auto file_path = VERROW_TRY(model::checked_join(config.folder, path, false));
  model::FileDescriptor file = VERROW_TRY(model::open_for_reading(file_path));
  // Each chunk on its way holds a buffer of its own from its read until the server holds
  // it; its HEAD runs beside those of the chunks around it, and the chunks the server
  // lacks wait in turn for their PUT. The first failure in the order of the file is the
  // upload's: after it nothing new is read, and only the chunks before it still go out.
  struct Slot {
    std::size_t chunk = 0;
    std::string route;
    std::string_view bytes;
    bool put = false;
  };
  std::vector<Slot> slots(upload_window);
  std::vector<std::span<char>> buffers;
  std::vector<std::size_t> free_slots;
  for (std::size_t s = 0; s < upload_window; ++s) buffers.push_back(block_buffer(s));
  for (std::size_t s = upload_window; s-- > 0;) free_slots.push_back(s);
  std::optional<std::pair<std::size_t, model::Error>> failure;
  auto fail_at = [&](std::size_t chunk, model::Error error) {
    if (!failure || chunk < failure->first) failure.emplace(chunk, std::move(error));
  };
  auto wanted = [&](std::size_t chunk) { return !failure || chunk < failure->first; };

  std::deque<std::size_t> put_queue;  // slots whose chunk the server lacks, in turn
  std::size_t puts_running = 0;

  thread_local model::SideThread reader;
  std::optional<ChunkRead> reading;  // the read on the side thread, while it runs
  std::atomic<bool> read_done = false;

  StartedRequests started(http);
  std::size_t next = 0;
  for (;;) {
    while (puts_running < put_window && !put_queue.empty()) {
      std::size_t s = put_queue.front();
      put_queue.pop_front();
      Slot& slot = slots[s];
      if (!wanted(slot.chunk)) {
        free_slots.push_back(s);
        continue;
      }
      auto put = http.start(
          {.method = Method::put, .route = slot.route, .body = slot.bytes, .content_type = "application/octet-stream"},
          s);
      if (put) {
        ++puts_running;
      } else {
        fail_at(slot.chunk, std::move(put).error());
        free_slots.push_back(s);
      }
    }
    // What the server confirmed to this session already needs no second look.
    while (!reading && next < chunks.size() && confirmed_chunks.contains(chunks[next])) ++next;
    if (!reading && !failure && next < chunks.size() && !free_slots.empty() && !(enough && *enough)) {
      reading.emplace(ChunkRead{.slot = free_slots.back()});
      free_slots.pop_back();
      read_done = false;
      reader.begin([&, read = &*reading, buffer = buffers[reading->slot], id = std::string_view(chunks[next]),
                    offset = static_cast<off_t>(next * model::chunk_size)] {
        // Chunks confirmed earlier are skipped, so each read starts at its own chunk.
        if (::lseek(file.get(), offset, SEEK_SET) < 0) {
          read->length = model::fail_errno();
        } else {
          read->length = model::read_up_to(file.get(), buffer);
        }
        read->matches = read->length && model::hash(std::string_view(buffer.data(), *read->length)) == id;
        read_done = true;
        http.wake();
      });
    }
    if (reading && (read_done || http.running() == 0)) {
      reader.wait();
      std::size_t s = reading->slot;
      // A failure before this chunk that came while it was read stops it here.
      const bool stopped = !wanted(next);
      model::Status checked = stopped ? model::Status() : [&]() -> model::Status {
        std::size_t length = VERROW_TRY(std::move(reading->length));
        // What is sent is what was just read and checked, never what the scan remembered.
        if (!reading->matches) return model::fail("file changed while uploading; retrying later");
        slots[s] = Slot{.chunk = next, .route = chunk_route(chunks[next]), .bytes = {buffers[s].data(), length}};
        return http.start({.method = Method::head, .route = slots[s].route}, s);
      }();
      reading.reset();
      const bool asked = !stopped && checked.has_value();
      if (!checked) fail_at(next, std::move(checked).error());
      if (!asked) free_slots.push_back(s);
      ++next;
      continue;
    }
    std::optional<HttpClient::Finished> done = http.finished_or_woken();
    if (!done) {
      // Woken by the read, or by a wake already seen: nothing has finished.
      if (reading || http.running() > 0) continue;
      break;
    }
    Slot& slot = slots[done->tag];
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
      confirmed_chunks.emplace(chunks[slot.chunk]);
    }
    if (!queued) free_slots.push_back(done->tag);
  }
  if (failure) return model::fail(std::move(failure->second));
  return file.close();
}

model::Result<model::Entry> Session::commit(const std::string& path, std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content) {
  return commit(http, path, expected_revision, content);
}

model::Result<model::Entry> Session::commit(HttpClient& client, const std::string& path,
                                            std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content) {
  model::Commit request{.path = path, .expected = expected_revision, .content = content};
  std::string body = VERROW_TRY(json_body(request));
  return client.call<model::Entry>(
      {.method = Method::post, .route = "commit", .body = body, .content_type = "application/json"},
      {{409, "another Mac changed " + path + "; rescanning next cycle"}});
}

}  // namespace client

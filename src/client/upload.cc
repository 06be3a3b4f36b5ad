// Sending a local version to the server: its chunks, then the commit.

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

namespace client {

namespace {

std::string chunk_route(std::string_view id) { return "chunks/" + std::string(id); }

// Chunks of one file on their way at once: the next chunk's reading, hashing and HEAD
// request run while the body before it is sent. Each holds a 4 MiB buffer; reading further
// ahead gains nothing while one body goes at a time.
constexpr std::size_t upload_window = 2;
// Bodies sent at once. One keeps the connection busy; more only compete for the server's
// flow-control window, and libcurl wakes up for every stream held back by it.
constexpr std::size_t put_window = 1;

}  // namespace

model::Status Session::upload_and_commit(const std::string& path, const std::optional<model::Content>& local,
                                         std::optional<std::uint64_t> expected_revision) {
  // The file is looked at again around the upload, so that only content that is on disk
  // as the scan saw it is ever committed.
  if (VERROW_TRY(describe_local(path)) != local) return model::fail("file changed since scan");
  if (local) VERROW_TRY(upload(path, local->chunks));
  if (VERROW_TRY(describe_local(path)) != local) return model::fail("file changed before commit");
  model::Entry entry = VERROW_TRY(commit(path, expected_revision, local));
  state.files[path] = std::move(entry);
  return save_change(path);
}

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks) {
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
  std::vector<std::size_t> free_slots;
  for (std::size_t s = upload_window; s-- > 0;) free_slots.push_back(s);
  std::optional<std::pair<std::size_t, model::Error>> failure;
  auto fail_at = [&](std::size_t chunk, model::Error error) {
    if (!failure || chunk < failure->first) failure.emplace(chunk, std::move(error));
  };
  auto wanted = [&](std::size_t chunk) { return !failure || chunk < failure->first; };

  std::deque<std::size_t> put_queue;  // slots whose chunk the server lacks, in turn
  std::size_t puts_running = 0;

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
    while (!failure && next < chunks.size() && !free_slots.empty()) {
      Slot& slot = slots[free_slots.back()];
      std::span<char> buffer = block_buffer(free_slots.back());
      auto length = model::read_up_to(file.get(), buffer);
      if (!length) {
        fail_at(next, std::move(length).error());
        break;
      }
      // What is sent is what was just read and checked, never what the scan remembered.
      slot = Slot{.chunk = next, .route = chunk_route(chunks[next]), .bytes = {buffer.data(), *length}};
      if (model::hash(slot.bytes) != chunks[next]) {
        fail_at(next, model::Error("file changed while uploading; retrying later"));
        break;
      }
      if (auto head = http.start({.method = Method::head, .route = slot.route}, free_slots.back()); !head) {
        fail_at(next, std::move(head).error());
        break;
      }
      free_slots.pop_back();
      ++next;
    }
    std::optional<HttpClient::Finished> done = http.finished();
    if (!done) break;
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
    }
    if (!queued) free_slots.push_back(done->tag);
  }
  if (failure) return model::fail(std::move(failure->second));
  return file.close();
}

model::Result<model::Entry> Session::commit(const std::string& path, std::optional<std::uint64_t> expected_revision,
                                            const std::optional<model::Content>& content) {
  model::Commit request{.path = path, .expected = expected_revision, .content = content};
  std::string body = VERROW_TRY(json_body(request));
  Response answer = VERROW_TRY(http.post_json("commit", body));
  if (answer.status == 409) return model::fail("another Mac changed " + path + "; rescanning next cycle");
  VERROW_TRY(expect_success(answer));
  return read_answer<model::Entry>(answer);
}

}  // namespace client

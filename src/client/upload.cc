// Sending a local version to the server: its chunks, then the commit.

#include "client/file_ops.h"
#include "client/session.h"
#include "model/hash.h"
#include "model/paths.h"

namespace client {

namespace {

std::string chunk_route(std::string_view id) { return "chunks/" + std::string(id); }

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
  return save_state();
}

model::Status Session::upload(std::string_view path, const std::vector<std::string>& chunks) {
  auto file_path = VERROW_TRY(model::checked_join(config.folder, path, false));
  FileDescriptor file = VERROW_TRY(open_for_reading(file_path));
  std::span<char> buffer = block_buffer();
  for (const std::string& id : chunks) {
    std::size_t length = VERROW_TRY(read_block(file.get(), buffer));
    // What is sent is what was just read and checked, never what the scan remembered.
    std::string_view bytes(buffer.data(), length);
    if (model::hash(bytes) != id) return model::fail("file changed while uploading; retrying later");
    std::string route = chunk_route(id);
    Response held = VERROW_TRY(http.head(route));
    if (held.status == 404) {
      Response stored = VERROW_TRY(http.put(route, bytes));
      VERROW_TRY(expect_success(stored));
    } else {
      VERROW_TRY(expect_success(held));
    }
  }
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

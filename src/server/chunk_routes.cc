#include "server/chunk_routes.h"

#include "model/fs/files.h"
#include "model/core/hash.h"
#include "model/records.h"
#include "model/core/text.h"
#include "server/log_line.h"
#include "accounts/server_files.h"

namespace server {

Response get_chunk(AccountStore& account, const Caller&, const Request& request, BufferPool& buffers) {
  const std::string& id = request.id;
  if (!model::is_digest_hex(id)) return request_failed("invalid hash");
  const auto path = accounts::chunk_file(account.root, id);
  bool head = request.method == "HEAD";
  // Not there, a directory in its place, unreadable: all the same to a client.
  // The existence check of a verified chunk needs only its length, so it reads nothing.
  if (head && account.verified.contains(id)) {
    auto size = model::readable_file_size(path);
    if (!size) return ApiError{404, "Chunk missing"};
    return unread_bytes_answer(static_cast<std::size_t>(*size));
  }
  auto bytes = model::read_file(path, buffers.take());
  if (!bytes) return ApiError{404, "Chunk missing"};
  // A chunk whose bytes no longer match its name counts as missing, so that the next
  // client to check for it sends it again: otherwise every download of it fails for good.
  if (head) {
    if (model::hash(*bytes) != id) {
      write_log_line("damaged chunk: " + id);
      return ApiError{404, "Chunk missing"};
    }
    account.verified.insert(id);
  }
  return bytes_answer(std::move(*bytes));
}

Response put_chunk(Store& store, const Caller& caller, const Request& request) {
  AccountStore& account = store.stores.at(caller.account);
  const std::string& id = request.id;
  std::string_view body = request.body;
  if (!model::is_digest_hex(id) || body.size() > model::chunk_size) return request_failed("chunk integrity failure");

  // Chunks never change once stored: a second upload of the same id finds the file, and
  // only a damaged one (bytes readable but not those of its name) is replaced, atomically.
  // The mutex makes the look-up and the write one step.
  const auto path = accounts::chunk_file(account.root, id);
  if (model::exists_followed(path)) {
    if (model::hash(body) != id) return request_failed("chunk integrity failure");
    auto stored = model::read_file(path);
    if (!stored) return empty_answer();
    if (model::hash(*stored) == id) {
      account.verified.insert(id);
      return empty_answer();
    }
    account.verified.erase(id);
  }
  // A wrong hash is the answer whatever the write did.
  model::Result<bool> stored = model::atomic_chunk(path, body, id, store.chunk_work->hasher);
  if (stored && !*stored) return request_failed("chunk integrity failure");
  if (!stored) return request_failed(stored.error());
  account.verified.insert(id);
  return empty_answer();
}

}  // namespace server

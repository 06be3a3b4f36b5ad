#include "server/chunk_routes.h"

#include <system_error>

#include "model/files.h"
#include "model/hash.h"
#include "model/records.h"
#include "model/text.h"
#include "server/auth.h"
#include "accounts/server_files.h"

namespace server {

Response get_chunk(StoreMutex& shared, const Headers& headers, std::string_view id) {
  std::lock_guard guard(shared.mutex);
  auto caller = auth(headers, shared.store);
  if (!caller) return caller.error();
  const AccountStore& account = shared.store.stores.at(caller->account);
  if (!model::is_digest_hex(id)) return request_failed("invalid hash");
  // Not there, a directory in its place, unreadable: all the same to a client.
  auto bytes = model::read_file(accounts::chunk_file(account.root, id));
  if (!bytes) return ApiError{404, "Chunk missing"};
  return bytes_answer(std::move(*bytes));
}

Response put_chunk(StoreMutex& shared, const Headers& headers, std::string_view id, std::string_view body) {
  std::lock_guard guard(shared.mutex);
  auto caller = auth(headers, shared.store);
  if (!caller) return caller.error();
  const AccountStore& account = shared.store.stores.at(caller->account);
  if (!model::is_digest_hex(id) || body.size() > model::chunk_size) return request_failed("chunk integrity failure");

  // Chunks never change once stored: a second upload of the same id finds the file. The
  // mutex makes the look-up and the write one step.
  const auto path = accounts::chunk_file(account.root, id);
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    if (model::hash(body) != id) return request_failed("chunk integrity failure");
    return empty_answer();
  }
  // A wrong hash is the answer whatever the write did.
  model::Result<bool> stored = model::atomic_chunk(path, body, id, shared.chunk_hasher);
  if (stored && !*stored) return request_failed("chunk integrity failure");
  if (!stored) return request_failed(stored.error());
  return empty_answer();
}

}  // namespace server

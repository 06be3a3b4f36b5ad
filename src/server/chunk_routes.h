#pragma once
// GET, HEAD and PUT /v1/chunks/{id}: the blocks of at most 4 MiB that file contents are
// made of, stored per account under the lowercase hex SHA-256 of their bytes, once and
// for good.

#include <string>
#include <string_view>

#include "server/auth.h"
#include "server/http.h"
#include "server/store.h"

namespace server {

// Both are called under the store mutex for an authenticated caller (as_device).

// GET (and HEAD, which the framework answers without the body) of `request.id`: 200 with
// the chunk's bytes as application/octet-stream; 404 "Chunk missing" when the file cannot
// be read for any reason; request_failed("invalid hash") for an id that is not 64
// lowercase hex digits. Only the caller's account's chunks are visible. HEAD, the
// existence check, hashes the bytes too unless the chunk is in `account.verified` (and
// puts it there when they match): a chunk whose bytes are not those of its id is logged
// ("damaged chunk: {id}") and answered 404 "Chunk missing", so that a client sends it
// again. A HEAD of a verified chunk only opens its file and looks at its size: a regular
// file is answered with that length and no body (Response::unread_length), anything else
// 404. The bytes are read into a buffer of `buffers`.
Response get_chunk(AccountStore& account, const Caller& caller, const Request& request, BufferPool& buffers);

// PUT: stores the body as the chunk `request.id` of the caller's account and answers 204
// once the file and its directory are flushed. An id that is malformed, not the SHA-256 of
// the body, or a body over 4,194,304 bytes: request_failed("chunk integrity failure").
// When a chunk file of these bytes, or anything that cannot be read as a file, exists at
// the chunk's path already, nothing is written; a damaged chunk file (other bytes) is
// replaced atomically, verified set or not. A failed write leaves no file and the old one
// as it was. A chunk stored, or found whole, is put in the account's verified set.
Response put_chunk(Store& store, const Caller& caller, const Request& request);

}  // namespace server

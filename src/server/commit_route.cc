/*
 * Accepts one commit only when the revision the client saw is still the current one for that path,
 * then applies it and turns an apply failure into request_failed.
 */
#include "server/commit_route.h"

#include <utility>

#include "server/apply.h"

namespace server {
namespace {

// Example: an entry at revision 7 matches an expected 7; an empty `expected` never equals a
// revision, so it fails here.
bool expected_revision_matches(const model::Manifest& manifest, const model::Commit& commit) {
  auto entry = manifest.files.find(commit.path);
  if (entry == manifest.files.end()) return !commit.expected.has_value();
  return commit.expected == entry->second.revision;
}

}  // namespace

std::expected<model::Entry, ApiError> commit(Store& store, const Caller& caller, const model::Commit& body) {
  AccountStore& account = store.stores.at(caller.account);
  if (!expected_revision_matches(account.manifest, body))
    return std::unexpected(ApiError{409, "File changed; rescan required"});
  auto applied = apply(account, store.chunk_work->reader, body, caller.device);
  if (!applied) return std::unexpected(request_failed(applied.error()));
  return std::move(*applied);
}

}  // namespace server

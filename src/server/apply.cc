#include "server/apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/server_files.h"
#include "model/core/clock.h"
#include "model/block_reader.h"
#include "model/content.h"
#include "model/fs/files.h"
#include "model/core/hash.h"
#include "model/json_file.h"
#include "model/paths.h"

namespace server {
namespace {

// Reads chunk `id` into `buffer`: at most one byte more than a chunk may have, so that a
// longer file shows as damaged without reading it further, and no more than the file holds
// as it stands.
model::Result<std::size_t> read_chunk(const std::filesystem::path& account_root, std::string_view id,
                                      std::span<char> buffer) {
  auto file = model::open_for_reading(accounts::chunk_file(account_root, id));
  if (!file) return model::fail("missing chunk", std::move(file).error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return model::fail_errno();
  std::size_t room = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), model::chunk_size) + 1;
  return model::read_up_to(file->get(), buffer.first(std::min(room, buffer.size())));
}

// The checks of one chunk of a content: stored unchanged and not too long ("damaged
// chunk"; it leaves the verified set), and full-sized unless it is the last. `last` tells
// whether its first place in the list is the last place.
model::Status check_block(const model::BlockReader::Block& block, std::string_view id, bool last,
                          VerifiedChunks& verified) {
  if (!block.matches || block.bytes.size() > model::chunk_size) {
    verified.erase(id);
    return model::fail("damaged chunk");
  }
  verified.insert(id);
  if (block.bytes.size() < model::chunk_size && !last) return model::fail("short intermediate chunk");
  return {};
}

// Every chunk must be stored in this account, unchanged, full-sized but for the last, and
// together they must be the file the content describes. The next chunk is read and its id
// computed while the whole hash takes in this one, so the check costs about one hash.
model::Status check_distinct_chunks(const std::filesystem::path& account_root, const model::Content& content,
                                    model::BlockReader& reader, VerifiedChunks& verified) {
  std::vector<std::string_view> ids(content.chunks.begin(), content.chunks.end());
  reader.start({.read = [&](std::size_t index,
                            std::span<char> buffer) { return read_chunk(account_root, content.chunks[index], buffer); },
                .blocks = content.chunks.size(),
                .hashes = model::Hashes::both,
                .expected = std::move(ids),
                .ahead = content.chunks.size() > 1});
  model::StopReading stop(reader);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < content.chunks.size(); ++i) {
    std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next());
    if (!block) return model::fail("damaged chunk");
    VERROW_TRY(check_block(*block, content.chunks[i], i + 1 == content.chunks.size(), verified));
    total += block->bytes.size();
    reader.release(*block);
  }
  if (total != content.size || reader.whole() != content.hash) return model::fail("file integrity failure");
  return {};
}

// The same checks for a list that names some chunk more than once: each one is read and
// hashed once, in the order of its first place, which meets the first failure the list has;
// the whole file is read for its hash only if the sizes add up.
model::Status check_repeated_chunks(const std::filesystem::path& account_root, const model::Content& content,
                                    const std::vector<std::string_view>& distinct,
                                    const std::vector<std::size_t>& place, model::BlockReader& reader,
                                    VerifiedChunks& verified) {
  std::vector<std::size_t> first(distinct.size(), content.chunks.size());
  for (std::size_t i = content.chunks.size(); i-- > 0;) first[place[i]] = i;
  std::vector<std::uint64_t> length(distinct.size());
  {
    reader.start({.read = [&](std::size_t index,
                              std::span<char> buffer) { return read_chunk(account_root, distinct[index], buffer); },
                  .blocks = distinct.size(),
                  .hashes = model::Hashes::chunk_ids,
                  .expected = distinct,
                  .ahead = distinct.size() > 1});
    model::StopReading stop(reader);
    for (std::size_t d = 0; d < distinct.size(); ++d) {
      std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next());
      if (!block) return model::fail("damaged chunk");
      VERROW_TRY(check_block(*block, distinct[d], first[d] + 1 == content.chunks.size(), verified));
      length[d] = block->bytes.size();
      reader.release(*block);
    }
  }
  std::uint64_t total = 0;
  for (std::size_t d : place) total += length[d];
  if (total != content.size) return model::fail("file integrity failure");

  reader.start({.read = [&](std::size_t index,
                            std::span<char> buffer) { return read_chunk(account_root, content.chunks[index], buffer); },
                .blocks = content.chunks.size(),
                .hashes = model::Hashes::whole});
  model::StopReading stop(reader);
  while (std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next())) reader.release(*block);
  if (reader.whole() != content.hash) return model::fail("file integrity failure");
  return {};
}

// The chunk checks of a content, in one pass unless its list names a chunk twice.
model::Status check_chunks(const std::filesystem::path& account_root, const model::Content& content,
                           model::BlockReader& reader, VerifiedChunks& verified) {
  std::vector<std::string_view> distinct;
  std::vector<std::size_t> place;  // of each chunk of the list, in `distinct`
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const std::string& id : content.chunks) {
    auto [at, added] = seen.try_emplace(id, distinct.size());
    if (added) distinct.push_back(id);
    place.push_back(at->second);
  }
  if (distinct.size() == content.chunks.size()) return check_distinct_chunks(account_root, content, reader, verified);
  return check_repeated_chunks(account_root, content, distinct, place, reader, verified);
}

// Writes manifest.json as the store's manifest with `entry` at `path` and revision
// `entry.revision`; the store is left as it was when the write fails.
model::Status write_manifest(AccountStore& store, const std::string& path, const model::Entry& entry) {
  auto held = store.manifest.files.find(path);
  store.written.set(path, entry);
  const model::Manifest shell{.protocol = store.manifest.protocol,
                              .store_id = store.manifest.store_id,
                              .revision = entry.revision,
                              .files = {}};
  auto text = store.written.text(shell);
  model::Status written = text ? model::atomic_bytes(accounts::manifest_file(store.root), *text)
                               : model::Status(std::unexpected(text.error()));
  if (!written) {
    if (held != store.manifest.files.end())
      store.written.set(path, held->second);
    else
      store.written.erase(path);
  }
  return written;
}

}  // namespace

model::Result<model::Entry> apply(AccountStore& store, model::BlockReader& reader, const model::Commit& commit,
                                  std::string_view device) {
  VERROW_TRY(model::validate_path(commit.path));
  if (commit.content) {
    // A deletion never collides: the other live paths passed together already.
    VERROW_TRY(store.live.check_added(commit.path));
    VERROW_TRY(model::validate_content(*commit.content));
    VERROW_TRY(check_chunks(store.root, *commit.content, reader, store.verified));
  }
  if (store.manifest.revision == std::numeric_limits<std::uint64_t>::max()) return model::fail("revision exhausted");

  model::Entry entry{.revision = store.manifest.revision + 1,
                     .content = commit.content,
                     .device = std::string(device),
                     .time = model::now()};
  // History first: a manifest never names a revision whose history file is not on disk.
  VERROW_TRY(model::write_json(accounts::history_file(store.root, entry.revision),
                               model::HistoryRecord{.path = commit.path, .entry = entry}));
  VERROW_TRY(write_manifest(store, commit.path, entry));
  store.manifest.revision = entry.revision;
  store.manifest.files.insert_or_assign(commit.path, entry);
  if (commit.content)
    store.live.insert(commit.path);
  else
    store.live.erase(commit.path);
  return entry;
}

}  // namespace server

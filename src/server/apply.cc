#include "server/apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/server_files.h"
#include "model/clock.h"
#include "model/content.h"
#include "model/files.h"
#include "model/hash.h"
#include "model/json_file.h"
#include "model/paths.h"
#include "model/side_thread.h"

namespace server {
namespace {

// The chunk's bytes, at most one more than a chunk may have: a longer file is damaged
// whatever its hash, and reading it further would only cost memory. They are read into
// `buffer`, kept by the caller from chunk to chunk, and stay valid until its next use.
model::Result<std::string_view> read_chunk(const std::filesystem::path& path, std::string& buffer) {
  auto file = model::open_for_reading(path);
  if (!file) return model::fail("missing chunk", std::move(file).error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return model::fail_errno();
  // Room for the file as it stands and one byte more, so that a longer one shows.
  std::size_t room = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), model::chunk_size) + 1;
  if (buffer.size() < room) buffer.resize(room);
  std::size_t length = VERROW_TRY(model::read_up_to(file->get(), std::span<char>(buffer.data(), room)));
  return std::string_view(buffer.data(), length);
}

// Every chunk must be stored in this account, unchanged, full-sized but for the last, and
// together they must be the file the content describes. The next chunk is read while this
// one is hashed, so the check costs the hashing alone.
model::Status check_chunks(const std::filesystem::path& account_root, const model::Content& content) {
  // Kept for every commit, whatever thread applies it (commits run one at a time): fresh
  // memory for every chunk would cost a page fault per page, and memory per thread would
  // cost that again on each thread.
  static std::string buffers[2];
  static model::SideThread reader;
  auto read = [&](std::size_t i) {
    return read_chunk(accounts::chunk_file(account_root, content.chunks[i]), buffers[i % 2]);
  };
  model::Sha256 whole;
  const bool single = content.chunks.size() == 1;
  std::uint64_t total = 0;
  model::Result<std::string_view> next = std::string_view();
  if (!content.chunks.empty()) next = read(0);
  for (std::size_t i = 0; i < content.chunks.size(); ++i) {
    std::string_view bytes = VERROW_TRY(std::move(next));
    const bool more = i + 1 < content.chunks.size();
    if (more) reader.begin([&, i] { next = read(i + 1); });
    // A file of one chunk is that chunk: its id is the whole-file hash.
    std::string own = single ? model::hash(bytes) : model::update_and_hash(whole, bytes);
    if (more) reader.wait();
    if (own != content.chunks[i] || bytes.size() > model::chunk_size) return model::fail("damaged chunk");
    if (bytes.size() < model::chunk_size && more) return model::fail("short intermediate chunk");
    total += bytes.size();
  }
  std::string whole_hash = single ? content.chunks.front() : whole.finish();
  if (total != content.size || whole_hash != content.hash) return model::fail("file integrity failure");
  return {};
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

model::Result<model::Entry> apply(AccountStore& store, const model::Commit& commit, std::string_view device) {
  VERROW_TRY(model::validate_path(commit.path));
  if (commit.content) {
    // A deletion never collides: the other live paths passed together already.
    VERROW_TRY(store.live.check_added(commit.path));
    VERROW_TRY(model::validate_content(*commit.content));
    VERROW_TRY(check_chunks(store.root, *commit.content));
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

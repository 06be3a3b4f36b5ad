#pragma once
// The server's state: the configuration as last written, every account's store, and the
// lock on server.lock. `serve` builds one Store and puts it behind the store mutex; handlers
// change it only under that mutex.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.h"
#include "model/block_reader.h"
#include "model/entry_texts.h"
#include "model/core/error.h"
#include "model/fs/files.h"
#include "model/paths.h"
#include "model/records.h"
#include "model/core/side_thread.h"
#include "server/verified_chunks.h"

namespace server {

// One account's store: its account root (the server root for "owner", else
// accounts/<id>) and its manifest as last written to manifest.json, with what a commit
// would otherwise derive from the whole manifest again: each entry's written form and the
// live paths with their fold keys. The three change together, only in `apply`. Beside
// them, the chunks found whole since serve started.
struct AccountStore {
  std::filesystem::path root;
  model::Manifest manifest;
  model::EntryTexts written;  // the entries of `manifest`
  model::PathSet live;        // the paths of `manifest` that hold a content
  VerifiedChunks verified = {};
};

// The threads and buffers of the chunk work, kept from request to request and used only
// under the store mutex: fresh memory for every chunk would cost a page fault per page.
struct ChunkWork {
  model::BlockReader reader{2};  // the commit check's reads and hashes
  model::SideThread hasher;      // hashes a stored chunk while it is written
};

struct Store {
  std::filesystem::path root;  // the --data path, unchanged
  // As last written to server.json. Changed only by writing a changed copy first and then
  // replacing this with it, so a failed write leaves it as it was.
  accounts::ServerConfig config;
  std::map<std::string, AccountStore> stores;  // account id -> its store; never shrinks
  // A PHC hash of a random password, verified by sign-ins that find no account with a
  // password so that they cost what a wrong password does; made on first need.
  std::optional<std::string> dummy_hash;
  std::chrono::steady_clock::time_point login_window;  // start of the current sign-in window
  std::uint32_t login_attempts = 0;                    // sign-ins counted in that window
  model::LockHandle lock;  // the held lock on server.lock; released when the Store goes
  std::unique_ptr<ChunkWork> chunk_work = std::make_unique<ChunkWork>();
};

// Opens the store of account `id`: reads its manifest.json (errors unchanged), refuses a
// protocol other than 1 ("unsupported store protocol") and checks the live paths as a set
// (validity and collisions). Takes no lock.
model::Result<AccountStore> load_store(const std::filesystem::path& root, std::string_view id);

}  // namespace server

#include "client/session.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <utility>

#include "client/layout.h"
#include "client/leftovers.h"
#include "client/looks.h"
#include "model/fs/files.h"
#include "model/json_file.h"

namespace client {

namespace {

// Spare buffers a session keeps: what an upload or a download holds at once, 4 MiB each.
constexpr std::size_t buffers_kept = 8;

// `path` must be a directory itself, not a symbolic link to one: `otherwise` when it is
// not. One that cannot be looked at (missing) gives the system's error.
model::Status expect_real_directory(const std::filesystem::path& path, const char* otherwise) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return model::fail_errno();
  if (!S_ISDIR(info.st_mode)) return model::fail(otherwise);
  return {};
}

}  // namespace

Session::Session(ClientConfig config, std::filesystem::path state_dir, LocalState state, HttpClient http,
                 model::LockHandle lock)
    : config(std::move(config)),
      state_dir(std::move(state_dir)),
      state(std::move(state)),
      http(std::move(http)),
      lock(std::move(lock)),
      buffers_(std::make_shared<model::BufferPool>(buffers_kept)),
      looks_(std::make_unique<model::BlockReader>(2, buffers_)),
      local_folder_(std::make_unique<LocalFolder>(this->config.folder)),
      uploader_(std::make_unique<Uploader>(buffers_)),
      downloader_(std::make_unique<Downloader>(buffers_)) {
  written_state.update(this->state.files);
}

model::Result<Session> Session::open(const std::filesystem::path& config_path) {
  auto config = VERROW_TRY(model::read_json<ClientConfig>(config_path));
  if (config.invitation.protocol != 1 || config.interval_seconds < 2 || config.interval_seconds > 3600)
    return model::fail("unsupported client configuration");
  VERROW_TRY(expect_real_directory(config.folder, "sync folder unavailable"));
  // Pairing makes the state directory; a folder without one has to be paired again.
  auto state_dir = layout::state_dir(config.folder);
  VERROW_TRY(expect_real_directory(state_dir, "client state is missing; refusing to guess"));
  auto lock = VERROW_TRY(model::lock(layout::lock_file(state_dir)));
  auto state = VERROW_TRY(model::read_json<LocalState>(layout::state_file(state_dir)));
  if (state.store_id != config.invitation.store_id) return model::fail("local store identity mismatch");
  auto http = VERROW_TRY(http_client(config));

  Session session(std::move(config), std::move(state_dir), std::move(state), std::move(http), std::move(lock));
  // Under the lock: what an earlier process left half-written is nobody's any more.
  remove_leftovers(session.config.folder);
  // A replacement left half-done by an earlier process is settled before anything else.
  VERROW_TRY(session.recover());
  return session;
}

model::Status Session::save_change(const std::optional<std::string>& changed) {
  if (changed) {
    if (const auto entry = state.files.find(*changed); entry != state.files.end())
      written_state.set(*changed, entry->second);
    else
      written_state.erase(*changed);
  }
  // Debug builds check the caller's word: nothing else may have changed.
  assert(written_state.update(state.files) == 0);
  return write_state();
}

model::Status Session::write_state() {
  const LocalState shell{.store_id = state.store_id, .files = {}, .pending = state.pending};
  std::span<const std::string_view> text = VERROW_TRY(written_state.text(shell));
  return model::atomic_bytes(layout::state_file(state_dir), text);
}

model::Status Session::record_base(const std::string& path, model::Entry entry) {
  state.files[path] = std::move(entry);
  return save_change(path);
}

model::Status Session::record_pending(Pending pending) {
  state.pending = std::move(pending);
  return save_change();
}

}  // namespace client

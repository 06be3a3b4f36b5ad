#include "client/pair.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/http_client.h"
#include "client/layout.h"
#include "client/records.h"
#include "model/net/endpoint.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/paths.h"

namespace client {

namespace fs = std::filesystem;

namespace {

// The components of `path` that name something: "/home/me/" and "/home/./me" are the same
// folder as "/home/me".
std::vector<std::string> named_components(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") names.push_back(part.string());
  return names;
}

// The root holds everything and HOME holds the user's own files; a whole-folder mirror of
// either is never what the user meant.
bool reserved_folder(const fs::path& canonical) {
  if (canonical == "/") return true;
  const char* home = std::getenv("HOME");
  return home != nullptr && named_components(canonical) == named_components(home);
}

// The folder, created when missing, as a real directory of its own; returns its canonical
// path.
model::Result<fs::path> settle_folder(const fs::path& folder) {
  if (!model::exists_followed(folder)) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return model::fail_errno(error.value());
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return model::fail_errno();
  if (!S_ISDIR(info.st_mode)) return model::fail("choose a real directory");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) return model::fail_errno();
  fs::path canonical(resolved.get());
  if (reserved_folder(canonical)) return model::fail("choose a dedicated shared folder");
  return canonical;
}

// The server answers the invitation's token with the invitation's store.
model::Status confirm_server(const ClientConfig& config) {
  HttpClient http = VERROW_TRY(http_client(config));
  model::Manifest manifest = VERROW_TRY(http.call<model::Manifest>({.route = "manifest"}));
  if (manifest.protocol != 1 || manifest.store_id != config.invitation.store_id)
    return model::fail("wrong server identity");
  return {};
}

bool holds_state_dir(const fs::path& folder) {
  struct stat info {};
  return ::lstat(layout::state_dir(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A paired folder below `directory`, not following symbolic links; directories that cannot
// be read are passed over (the folder's own scans will name them).
std::optional<fs::path> paired_folder_below(const fs::path& directory) {
  auto names = model::list_directory(directory);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    if (name == model::state_dir_name) continue;
    fs::path below = directory / name;
    struct stat info {};
    if (::lstat(below.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (holds_state_dir(below)) return below;
    if (auto found = paired_folder_below(below)) return found;
  }
  return std::nullopt;
}

}  // namespace

model::Status check_not_nested(const fs::path& folder) {
  for (fs::path above = folder.parent_path(); !above.empty(); above = above.parent_path()) {
    if (holds_state_dir(above)) return model::fail("choose a folder outside the paired folder " + above.string());
    if (above == above.root_path()) break;
  }
  if (auto below = paired_folder_below(folder))
    return model::fail("choose a folder that holds no paired folder; " + below->string() + " is paired");
  return {};
}

model::Status pair(model::Invitation invitation, const fs::path& folder, const fs::path& config) {
  if (model::exists_followed(config)) return model::fail("client already configured");
  if (invitation.protocol != 1 || invitation.token.empty()) return model::fail("invalid invitation");
  VERROW_TRY(model::validate_endpoint(invitation.server));
  if (folder.empty() || !folder.native().starts_with('/')) return model::fail("folder must be an absolute path");
  fs::path canonical = VERROW_TRY(settle_folder(folder));
  // A folder within another would be its outer folder's reserved ".verrow" at some depth.
  VERROW_TRY(check_not_nested(canonical));

  ClientConfig record{.invitation = std::move(invitation), .folder = canonical, .interval_seconds = 5};
  VERROW_TRY(confirm_server(record));

  // The config file holds the device token, so its directory is private too. The root is
  // never narrowed to its owner: that would lock every other user out of the system. Made
  // before anything is written in the folder, so that a config path that cannot be used
  // leaves the folder as it was.
  fs::path config_dir = config.parent_path();
  if (!config_dir.empty() && config_dir != config_dir.root_path()) VERROW_TRY(model::private_dir(config_dir));

  // An existing state directory without state.json is what a pairing that failed later
  // leaves behind; it is taken over.
  fs::path state_dir = layout::state_dir(canonical);
  VERROW_TRY(model::private_dir(state_dir));
  fs::path state_file = layout::state_file(state_dir);
  if (model::exists_followed(state_file)) return model::fail("this folder is already paired");
  // Held until the config file is written, so two pairings of one folder cannot interleave.
  model::LockHandle lock = VERROW_TRY(model::lock(layout::lock_file(state_dir)));
  LocalState state{.store_id = record.invitation.store_id, .files = {}, .pending = std::nullopt};
  VERROW_TRY(model::write_json(state_file, state));
  if (auto written = model::write_json(config, record); !written) {
    // Without its config file the folder is not paired: the same pairing may try again.
    std::error_code ignored;
    fs::remove(state_file, ignored);
    return written;
  }
  return {};
}

}  // namespace client

#include "client/login.h"

#include <sys/stat.h>

#include <utility>

#include "client/layout.h"
#include "client/pair.h"
#include "model/device_name.h"
#include "model/fs/files.h"
#include "model/net/endpoint.h"
#include "model/json_file.h"
#include "model/server_profile.h"

namespace client {

model::Result<model::Invitation> sign_in(HttpClient& http, const model::Login& request) {
  // The server refuses such a name with an answer that only its log explains.
  if (!model::is_device_name(request.device))
    return model::fail("device name: letters, numbers, hyphen and underscore only");
  std::string body = VERROW_TRY(json_body(request));
  // Sign-in is the one call that carries no device token: an empty token sends none.
  return http.call<model::Invitation>({.method = Method::post,
                                       .route = "login",
                                       .body = body,
                                       .content_type = "application/json",
                                       .token = std::string_view()},
                                      {{401, "Username or password is incorrect"},
                                       {429, "Too many sign-in attempts; wait one minute"}});
}

namespace fs = std::filesystem;

model::Status login(const std::filesystem::path& profile_path, const std::filesystem::path& folder,
                    const std::filesystem::path& config, const Credentials& credentials) {
  if (model::exists_followed(config)) return model::fail("client already configured");
  // A folder keeps its account for life: sync state, or anything but a real directory in
  // its place, is refused before the server is asked for a new device. An empty state
  // directory is what a failed pairing leaves, and pairing takes it over.
  struct stat info {};
  fs::path state_dir = layout::state_dir(folder);
  if (::lstat(state_dir.c_str(), &info) == 0 &&
      (!S_ISDIR(info.st_mode) || ::lstat(layout::state_file(state_dir).c_str(), &info) == 0))
    return model::fail("choose a fresh dedicated folder; existing sync state cannot change accounts");
  // Pairing checks again once the folder exists; this spares the server a device that
  // could never be used here.
  std::error_code unresolved;
  if (fs::path resolved = fs::weakly_canonical(folder, unresolved); !unresolved && resolved.is_absolute())
    VERROW_TRY(check_not_nested(resolved));
  auto profile = VERROW_TRY(model::read_json<model::ServerProfile>(profile_path));
  if (profile.protocol != 1) return model::fail("unsupported server profile");
  VERROW_TRY(model::validate_endpoint(profile.server));
  HttpClient http = VERROW_TRY(HttpClient::create(profile.server, profile.certificate, std::string()));
  model::Invitation invitation = VERROW_TRY(sign_in(http, {.server_id = profile.server_id,
                                                           .username = credentials.username,
                                                           .password = credentials.password,
                                                           .device = credentials.device}));
  return pair(std::move(invitation), folder, config);
}

}  // namespace client

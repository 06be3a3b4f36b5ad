#include "client/login.h"

#include <sys/stat.h>

#include <utility>

#include "client/layout.h"
#include "client/pair.h"
#include "model/endpoint.h"
#include "model/json_file.h"
#include "model/server_profile.h"

namespace client {

model::Result<model::Invitation> sign_in(HttpClient& http, const model::Login& request) {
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

model::Status login(const std::filesystem::path& profile_path, const std::filesystem::path& folder,
                    const std::filesystem::path& config, const Credentials& credentials) {
  if (exists_followed(config)) return model::fail("client already configured");
  // A folder keeps its account for life: any state directory, even a link, is refused
  // before the server is asked for a new device.
  struct stat info {};
  if (::lstat(layout::state_dir(folder).c_str(), &info) == 0)
    return model::fail("choose a fresh dedicated folder; existing sync state cannot change accounts");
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

#include "client/relogin.h"

#include <string>
#include <utility>

#include "client/login.h"
#include "client/session.h"
#include "model/json_file.h"

namespace client {

namespace {

// POST /v1/logout as the device of `token`. The outcome is of no use: a device that
// stays registered only costs the server a table entry, and the caller's own result must
// not depend on a server that may be gone by now.
void sign_out(HttpClient& http, std::string_view token) {
  (void)http.send({.method = Method::post, .route = "logout", .token = token});
}

}  // namespace

model::Status relogin(const std::filesystem::path& config, const Credentials& credentials) {
  Session session = VERROW_TRY(Session::open(config));
  const model::Invitation& current = session.config.invitation;
  // An invitation of the single-owner era has no server id; its store id is the server id.
  model::Login request{.server_id = current.server_id.value_or(current.store_id),
                       .username = credentials.username,
                       .password = credentials.password,
                       .device = credentials.device};
  model::Invitation fresh = VERROW_TRY(sign_in(session.http, request));
  if (fresh.store_id != current.store_id) {
    sign_out(session.http, fresh.token);
    return model::fail("This folder belongs to a different account; credentials were not changed");
  }

  std::string retired = current.token;
  ClientConfig updated{.invitation = std::move(fresh),
                              .folder = session.config.folder,
                              .interval_seconds = session.config.interval_seconds};
  VERROW_TRY(model::write_json(config, updated));
  sign_out(session.http, retired);
  return {};
}

}  // namespace client

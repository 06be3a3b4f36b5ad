/*
 * Implements Session's account calls. Each turns its request into a JSON body where it has one and
 * makes a single HTTPS call, replacing the statuses it knows with its own messages.
 */
#include "client/session.h"

#include <string>

namespace client {

model::Result<model::AccountInfo> Session::account_info() {
  // A request with only a route and no status table, so every error is the HTTPS client's.
  return http.call<model::AccountInfo>({.route = "account"});
}

model::Result<model::AccountInfo> Session::account_create(const model::NewAccount& account) {
  // A request that cannot be turned into JSON fails here, before anything is sent.
  std::string body = VERROW_TRY(json_body(account));
  return http.call<model::AccountInfo>(
      {.method = Method::post, .route = "admin/accounts", .body = body, .content_type = "application/json"},
      {{403, "Administrator access required"},
       {400, "Account could not be created; check username availability and use a password of at least 12 characters"}});
}

model::Result<model::AccountInfo> Session::account_password(const model::ChangePassword& change) {
  std::string body = VERROW_TRY(json_body(change));
  // Statuses other than 401 and 400 fall through to the HTTPS client's own error.
  return http.call<model::AccountInfo>(
      {.method = Method::post, .route = "account/password", .body = body, .content_type = "application/json"},
      {{401, "Current password is incorrect"},
       {400, "Account could not be updated; check username availability and use a password of at least 12 characters"}});
}

}  // namespace client

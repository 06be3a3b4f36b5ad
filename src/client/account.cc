#include "client/session.h"

#include <string>

namespace client {

model::Result<model::AccountInfo> Session::account_info() {
  Response answer = VERROW_TRY(http.get("account"));
  VERROW_TRY(expect_success(answer));
  return read_answer<model::AccountInfo>(answer);
}

model::Result<model::AccountInfo> Session::account_create(const model::NewAccount& account) {
  std::string body = VERROW_TRY(json_body(account));
  Response answer = VERROW_TRY(http.post_json("admin/accounts", body));
  if (answer.status == 403) return model::fail("Administrator access required");
  if (answer.status == 400)
    return model::fail(
        "Account could not be created; check username availability and use a password of at least 12 characters");
  VERROW_TRY(expect_success(answer));
  return read_answer<model::AccountInfo>(answer);
}

model::Result<model::AccountInfo> Session::account_password(const model::ChangePassword& change) {
  std::string body = VERROW_TRY(json_body(change));
  Response answer = VERROW_TRY(http.post_json("account/password", body));
  if (answer.status == 401) return model::fail("Current password is incorrect");
  if (answer.status == 400)
    return model::fail(
        "Account could not be updated; check username availability and use a password of at least 12 characters");
  VERROW_TRY(expect_success(answer));
  return read_answer<model::AccountInfo>(answer);
}

}  // namespace client

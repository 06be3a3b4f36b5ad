#include <utility>

#include "client/export_profile.h"
#include "client/login.h"
#include "client/pair.h"
#include "client/records.h"
#include "client/relogin.h"
#include "client/session.h"
#include "main/commands.h"
#include "main/frame.h"
#include "model/account_requests.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/records.h"

namespace cli {

model::Status run(const Relogin& command) {
  client::Credentials credentials = VERROW_TRY(read_stdin_json<client::Credentials>());
  return client::relogin(command.config, credentials);
}

// The record first, so that a bad one fails before anything on disk is looked at.
model::Status run(const Login& command) {
  client::Credentials credentials = VERROW_TRY(read_stdin_json<client::Credentials>());
  return client::login(command.profile, command.folder, command.config, credentials);
}

model::Status run(const ExportProfile& command) { return client::export_profile(command.config, command.output); }

// An existing config path (anything that its metadata can be read for, links followed) ends
// pairing before the invitation is read.
model::Status run(const Pair& command) {
  if (model::exists_followed(command.config)) return model::fail("client already configured");
  model::Invitation invitation = VERROW_TRY(model::read_json<model::Invitation>(command.invitation));
  return client::pair(std::move(invitation), command.folder, command.config);
}

model::Status run(const AccountInfo& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  model::AccountInfo account = VERROW_TRY(session.account_info());
  return print_json(account, model::json::Layout::compact);
}

// Standard input is read only once the folder is open.
model::Status run(const AccountCreate& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  model::NewAccount request = VERROW_TRY(read_stdin_json<model::NewAccount>());
  model::AccountInfo account = VERROW_TRY(session.account_create(request));
  return print_json(account, model::json::Layout::compact);
}

// Standard input is read only once the folder is open.
model::Status run(const AccountPassword& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  model::ChangePassword request = VERROW_TRY(read_stdin_json<model::ChangePassword>());
  model::AccountInfo account = VERROW_TRY(session.account_password(request));
  return print_json(account, model::json::Layout::compact);
}

model::Status run(const History& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  std::vector<model::HistoryRecord> records = VERROW_TRY(session.history());
  return print_json(records, model::json::Layout::pretty);
}

// Session::restore prints its own confirmation.
model::Status run(const Restore& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  return session.restore(command.revision);
}

}  // namespace cli

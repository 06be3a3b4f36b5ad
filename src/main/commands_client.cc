#include <sys/stat.h>

#include "client/records.h"
#include "main/commands.h"
#include "main/frame.h"
#include "model/json_file.h"
#include "model/records.h"

namespace cli {

// Reads Credentials, then client::relogin(config, record).
model::Status run(const Relogin&) {
  [[maybe_unused]] client::Credentials credentials = VERROW_TRY(read_stdin_json<client::Credentials>());
  return not_available();
}

// Reads Credentials, then client::login(profile, folder, config, record); so a bad record
// fails before anything on disk is looked at.
model::Status run(const Login&) {
  [[maybe_unused]] client::Credentials credentials = VERROW_TRY(read_stdin_json<client::Credentials>());
  return not_available();
}

// client::export_profile(config, output); opens no folder.
model::Status run(const ExportProfile&) { return not_available(); }

// An existing config path (anything that its metadata can be read for, links followed) ends
// pairing before the invitation is read; then client::pair(invitation, folder, config).
model::Status run(const Pair& command) {
  struct stat st {};
  if (::stat(command.config.c_str(), &st) == 0) return model::fail("client already configured");
  [[maybe_unused]] model::Invitation invitation = VERROW_TRY(model::read_json<model::Invitation>(command.invitation));
  return not_available();
}

// Session::open(config), then Session::account_info; prints it compact.
model::Status run(const AccountInfo&) { return not_available(); }

// Session::open(config), then reads a NewAccount (only once the folder is open), then
// Session::account_create; prints its AccountInfo compact.
model::Status run(const AccountCreate&) { return not_available(); }

// Session::open(config), then reads a ChangePassword (only once the folder is open), then
// Session::account_password; prints its AccountInfo compact.
model::Status run(const AccountPassword&) { return not_available(); }

// Session::open(config), then Session::history; prints the list pretty ("[]" when empty).
model::Status run(const History&) { return not_available(); }

// Session::open(config), then Session::restore(revision), which prints its own confirmation.
model::Status run(const Restore&) { return not_available(); }

}  // namespace cli

/*
 * Runs the server-side subcommands by handing each record's paths and values to one library call.
 * Only account-add reads standard input, parsing a NewAccount record from it before the data
 * folder is used, and it prints the resulting account as compact JSON. Every other subcommand
 * returns the library call's status unchanged.
 */
#include "accounts/offline.h"
#include "main/commands.h"
#include "main/frame.h"
#include "model/account_requests.h"
#include "server/devices.h"
#include "server/init.h"
#include "server/serve.h"

namespace cli {

model::Status run(const AccountAdd& command) {
  model::NewAccount account = VERROW_TRY(read_stdin_json<model::NewAccount>());
  model::AccountInfo info = VERROW_TRY(accounts::add_offline(command.data, account));
  return print_json(info, model::json::Layout::compact);
}

model::Status run(const ServerProfile& command) { return accounts::export_profile(command.data, command.output); }

model::Status run(const ServerInit& command) { return server::init(command.data, command.listen); }

model::Status run(const DeviceAdd& command) {
  return server::add_device_for(command.data, command.name, command.account, command.output);
}

model::Status run(const DeviceRevoke& command) { return server::revoke(command.data, command.name); }

// Runs until Ctrl-C; its progress goes to standard error.
model::Status run(const Serve& command) { return server::serve(command.data); }

}  // namespace cli

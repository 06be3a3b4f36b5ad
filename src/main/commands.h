#pragma once
// Each subcommand's steps, one function per subcommand. A step that fails ends the command
// with its error; later steps do not run. Standard input is read only where a step says so.
// Output is written by the steps themselves, so that a folder session stays open (and its
// lock held) until the output is out.

#include "main/command_line.h"
#include "model/core/error.h"

namespace cli {

// Server root, accounts and devices (commands_server.cc).
model::Status run(const AccountAdd& command);     // accounts::add_offline
model::Status run(const ServerProfile& command);  // accounts::export_profile
model::Status run(const ServerInit& command);     // server::init
model::Status run(const DeviceAdd& command);      // server::add_device_for
model::Status run(const DeviceRevoke& command);   // server::revoke
model::Status run(const Serve& command);          // server::serve

// This Mac's sign-in, folder and account (commands_client.cc).
model::Status run(const Relogin& command);          // client::relogin
model::Status run(const Login& command);            // client::login
model::Status run(const ExportProfile& command);    // client::export_profile
model::Status run(const Pair& command);             // client::pair
model::Status run(const Sync& command);             // Session::open, Session::cycle
model::Status run(const Watch& command);            // Session::open, Session::watch
model::Status run(const AccountInfo& command);      // Session::open, Session::account_info
model::Status run(const AccountCreate& command);    // Session::open, Session::account_create
model::Status run(const AccountPassword& command);  // Session::open, Session::account_password
model::Status run(const History& command);          // Session::open, Session::history
model::Status run(const Restore& command);          // Session::open, Session::restore

// Runs the steps of the parsed subcommand.
model::Status dispatch(const Command& command);

}  // namespace cli

#include "main/commands.h"
#include "main/frame.h"
#include "model/account_requests.h"
#include "server/serve.h"

namespace cli {

// Reads a NewAccount, then accounts::add_offline(data, record); prints its AccountInfo
// compact.
model::Status run(const AccountAdd&) {
  [[maybe_unused]] model::NewAccount account = VERROW_TRY(read_stdin_json<model::NewAccount>());
  return not_available();
}

// accounts::export_profile(data, output); prints nothing.
model::Status run(const ServerProfile&) { return not_available(); }

// server::init(data, listen).
model::Status run(const ServerInit&) { return not_available(); }

// server::add_device_for(data, name, account or its absence, output).
model::Status run(const DeviceAdd&) { return not_available(); }

// server::revoke(data, name).
model::Status run(const DeviceRevoke&) { return not_available(); }

// server::serve(data) until Ctrl-C; its progress goes to standard error.
model::Status run(const Serve& command) { return server::serve(command.data); }

}  // namespace cli

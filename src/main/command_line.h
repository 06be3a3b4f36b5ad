#pragma once
// The engine's command definition: its 17 subcommands, each a record of its option values,
// and the parse of the process's arguments into one of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/arg_parser.h"
#include "model/net/socket_address.h"

namespace cli {

// One record per subcommand, in the order of the help listing.
struct Relogin {
  std::filesystem::path config;
};
struct AccountAdd {
  std::filesystem::path data;
};
struct ServerProfile {
  std::filesystem::path data;
  std::filesystem::path output;
};
struct ExportProfile {
  std::filesystem::path config;
  std::filesystem::path output;
};
struct Login {
  std::filesystem::path profile;
  std::filesystem::path folder;
  std::filesystem::path config;
};
// The `account-info` subcommand; not the account record model::AccountInfo.
struct AccountInfo {
  std::filesystem::path config;
};
struct AccountCreate {
  std::filesystem::path config;
};
struct AccountPassword {
  std::filesystem::path config;
};
struct ServerInit {
  std::filesystem::path data;
  model::SocketAddress listen;
};
struct DeviceAdd {
  std::filesystem::path data;
  std::string name;
  std::optional<std::string> account;  // absent: the owner account
  std::filesystem::path output;
};
struct DeviceRevoke {
  std::filesystem::path data;
  std::string name;
};
struct Serve {
  std::filesystem::path data;
};
struct Pair {
  std::filesystem::path invitation;
  std::filesystem::path folder;
  std::filesystem::path config;
};
struct Sync {
  std::filesystem::path config;
};
struct Watch {
  std::filesystem::path config;
};
struct History {
  std::filesystem::path config;
};
struct Restore {
  std::filesystem::path config;
  std::uint64_t revision = 0;
};

using Command = std::variant<Relogin, AccountAdd, ServerProfile, ExportProfile, Login, AccountInfo, AccountCreate,
                             AccountPassword, ServerInit, DeviceAdd, DeviceRevoke, Serve, Pair, Sync, Watch,
                             History, Restore>;

struct Args {
  Command command;
};

// The command chosen by `argv` (argument zero first), with every required option's value;
// or, for help, version and argument errors, what to print and the status to exit with.
// Touches nothing outside the arguments.
std::variant<Args, EarlyExit> parse_args(const std::vector<std::string>& argv);

}  // namespace cli

#pragma once
// A small table-driven command-line parser: one program with subcommands, each taking long
// options with one value ("--opt VALUE" or "--opt=VALUE") of a declared type, plus the
// generated help and version flags, the `help` subcommand and the generated help texts.
//
// It is our own because the argument errors are part of the engine's interface (the app and
// scripts see them) and packaged parsers cannot give them: they report an unknown subcommand
// and an empty call as the same error, and their message texts and the order in which they
// detect errors differ from ours.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/net/socket_address.h"

namespace cli {

enum class ValueType {
  path,            // any non-empty argument, bytes kept as given
  text,            // valid UTF-8, empty allowed
  socket_address,  // "a.b.c.d:port" or "[v6]:port"
  u64,             // decimal digits with an optional "+", up to 18446744073709551615
};

struct OptionDefinition {
  std::string_view name;  // the long name without "--"; its value name is this in upper case
  ValueType type;
  bool required;
};

struct SubcommandDefinition {
  std::string_view name;
  std::vector<OptionDefinition> options;  // in help order
};

struct ProgramDefinition {
  std::string_view name;  // used in the version line; usage lines use argument zero's file name
  std::string_view version;
  std::string_view about;
  std::vector<SubcommandDefinition> subcommands;  // in help order; `help` is added after them
};

// Held as: path, text, socket address, u64.
using OptionValue = std::variant<std::filesystem::path, std::string, model::SocketAddress, std::uint64_t>;

struct ParsedArguments {
  std::size_t subcommand = 0;                      // index into ProgramDefinition::subcommands
  std::vector<std::optional<OptionValue>> values;  // by option index; empty when not given
};

// The parse ends the run instead: help, version or an argument error. `out` goes to standard
// output, `err` to standard error, then the process exits with `status`.
struct EarlyExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `argv` (argument zero first). A ParsedArguments always has every required option.
// A value that begins with "-" (other than "-" alone) must be joined with "=": as the next
// argument it is taken for an option, and the one before it has no value.
// Help and version exit 0; every argument error, and a call without arguments (which shows
// the help on standard error), exits 2.
std::variant<ParsedArguments, EarlyExit> parse_arguments(const ProgramDefinition& definition,
                                                         const std::vector<std::string>& argv);

}  // namespace cli

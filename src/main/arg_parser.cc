/*
 * Turns a program's argument list into a subcommand index with typed option values, or into the
 * text and exit status to stop with. parse_arguments builds a Parser that keeps argument zero's
 * file name for usage lines and copies the remaining arguments. parse then tests the first
 * argument in this order: help, version, invalid UTF-8, flag-like, the `help` subcommand, then a
 * subcommand name. A subcommand's arguments are matched against its long options, and each value
 * is converted by its declared type. Required options are checked only after every argument is
 * read, and every error goes through error, which adds the usage line and sets status 2.
 */
#include "main/arg_parser.h"

#include <algorithm>
#include <expected>
#include <utility>

#include "model/core/text.h"

namespace cli {
namespace {

constexpr std::string_view help_command = "help";
constexpr std::string_view help_about = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view help_argument_about = "Print help for the subcommand(s)";

// "--config <CONFIG>", as options appear in usage lines and messages.
std::string option_usage(const OptionDefinition& option) {
  return "--" + std::string(option.name) + " <" + model::ascii_upper(option.name) + ">";
}

// A lone "-" is not flag-like, so it can be taken as an option value, while "--" and "-x" are
// flag-like.
bool is_flag_like(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// right is a view, so it must outlive the call to rows; every row here points at a literal or one
// of the constants above.
struct Row {
  std::string left;
  std::string_view right;
};

// Two-column rows, the right column aligned two spaces after the widest left one.
std::string rows(const std::vector<Row>& items) {
  // The widest left text sets the column: "-h, --help" (10) and "-V, --version" (13) give a width
  // of 13, so the first row gets 5 spaces before its text and the second gets 2.
  std::size_t width = 0;
  for (const auto& row : items) width = std::max(width, row.left.size());
  std::string out;
  for (const auto& row : items) {
    out += "  " + row.left;
    // A row with no right text gets no padding, which keeps trailing spaces off the line.
    if (!row.right.empty()) out += std::string(width - row.left.size() + 2, ' ') + std::string(row.right);
    out += '\n';
  }
  return out;
}

class Parser {
 public:
  Parser(const ProgramDefinition& definition, const std::vector<std::string>& argv) : definition_(definition) {
    // The file name drops any directory, so "/usr/local/bin/verrow" gives "verrow"; an empty
    // argument zero, or one ending in a separator, gives an empty name and falls back to the
    // definition's name.
    if (!argv.empty()) program_ = std::filesystem::path(argv.front()).filename().string();
    if (program_.empty()) program_ = std::string(definition.name);
    if (argv.size() > 1) args_.assign(argv.begin() + 1, argv.end());
  }

  std::variant<ParsedArguments, EarlyExit> parse() const {
    // An empty call shows the help on standard error with status 2, while "-h" shows it on
    // standard output with status 0.
    if (args_.empty()) return EarlyExit{2, "", top_help()};
    const std::string& first = args_.front();
    if (first == "-h" || first == "--help") return EarlyExit{0, top_help(), ""};
    if (first == "-V" || first == "--version") {
      return EarlyExit{0, std::string(definition_.name) + " " + std::string(definition_.version) + "\n", ""};
    }
    // The UTF-8 test runs before the flag test, so invalid bytes report as invalid UTF-8 rather
    // than as an unexpected argument; help and version are recognised only as the first argument.
    if (!model::is_utf8(first)) return error(top_usage(), invalid_utf8);
    if (is_flag_like(first)) return error(top_usage(), unexpected(first));
    if (first == help_command) return help();
    for (std::size_t i = 0; i < definition_.subcommands.size(); ++i)
      if (definition_.subcommands[i].name == first) return subcommand(i);
    return error(top_usage(), "unrecognized subcommand '" + first + "'");
  }

 private:
  static constexpr std::string_view invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";

  static std::string unexpected(std::string_view arg) { return "unexpected argument '" + std::string(arg) + "' found"; }

  EarlyExit error(const std::string& usage, std::string_view message) const {
    // Output has the form "error: MESSAGE", a blank line, the usage line, a blank line, and the
    // --help hint; it goes to standard error with status 2.
    return EarlyExit{2, "", "error: " + std::string(message) + "\n\n" + usage + "\n\nFor more information, try '--help'.\n"};
  }

  // ---- Help texts ----

  std::string top_usage() const { return "Usage: " + program_ + " <COMMAND>"; }
  std::string help_usage() const { return "Usage: " + program_ + " help [COMMAND]..."; }

  std::string usage(const SubcommandDefinition& sub) const {
    std::string line = "Usage: " + program_ + " " + std::string(sub.name);
    // Any optional option adds "[OPTIONS]", and required ones follow it by name; for device-add
    // this gives "Usage: verrow device-add [OPTIONS] --data <DATA> --name <NAME> --output
    // <OUTPUT>" when argument zero is "verrow".
    if (std::any_of(sub.options.begin(), sub.options.end(), [](const OptionDefinition& o) { return !o.required; }))
      line += " [OPTIONS]";
    for (const auto& option : sub.options)
      if (option.required) line.append(" ").append(option_usage(option));
    return line;
  }

  std::string top_help() const {
    std::vector<Row> commands;
    for (const auto& sub : definition_.subcommands) commands.push_back({std::string(sub.name), {}});
    commands.push_back({std::string(help_command), help_about});
    return std::string(definition_.about) + "\n\n" + top_usage() + "\n\nCommands:\n" + rows(commands) + "\nOptions:\n" +
           rows({{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
  }

  std::string subcommand_help(const SubcommandDefinition& sub) const {
    std::vector<Row> options;
    for (const auto& option : sub.options) options.push_back({"    " + option_usage(option), {}});
    options.push_back({"-h, --help", "Print help"});
    return usage(sub) + "\n\nOptions:\n" + rows(options);
  }

  std::string help_command_help() const {
    return std::string(help_about) + "\n\n" + help_usage() + "\n\nArguments:\n" +
           rows({{"[COMMAND]...", help_argument_about}});
  }

  // ---- The `help` subcommand: `help`, `help NAME` ----

  std::variant<ParsedArguments, EarlyExit> help() const {
    std::optional<std::string> text;
    // Takes at most one name: "help" alone prints the top help, "help sync" prints sync's help,
    // "help help" prints this command's help, and "help sync sync" is an error. Every printed help
    // goes to standard output with status 0.
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (!model::is_utf8(arg)) return error(help_usage(), invalid_utf8);
      if (is_flag_like(arg)) return error(help_usage(), unexpected(arg));
      // A subcommand has no subcommands of its own, so a second name never names one.
      if (text) return error(help_usage(), "unrecognized subcommand '" + arg + "'");
      if (arg == help_command) {
        text = help_command_help();
        continue;
      }
      auto sub = std::find_if(definition_.subcommands.begin(), definition_.subcommands.end(),
                              [&](const SubcommandDefinition& s) { return s.name == arg; });
      if (sub == definition_.subcommands.end()) return error(help_usage(), "unrecognized subcommand '" + arg + "'");
      text = subcommand_help(*sub);
    }
    return EarlyExit{0, text.value_or(top_help()), ""};
  }

  // ---- A subcommand and its options ----

  std::variant<ParsedArguments, EarlyExit> subcommand(std::size_t index) const {
    const SubcommandDefinition& sub = definition_.subcommands[index];
    // Holds one empty slot per option, index-aligned with sub.options; the slots are filled as
    // options are matched.
    ParsedArguments parsed{index, std::vector<std::optional<OptionValue>>(sub.options.size())};
    bool only_positionals = false;  // after "--" nothing is an option
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (!only_positionals) {
        // "-h" and "--" count only before "--". After it, is_long stays false, so no option
        // matches and each later argument is reported as unexpected.
        if (arg == "-h" || arg == "--help") return EarlyExit{0, subcommand_help(sub), ""};
        if (arg == "--") {
          only_positionals = true;
          continue;
        }
      }
      std::string_view body = arg;
      bool is_long = !only_positionals && body.starts_with("--");
      body.remove_prefix(is_long ? 2 : 0);
      std::size_t equals = body.find('=');
      // For "--data=x", name is "data"; without "=", find gives npos and name is the whole body.
      std::string_view name = body.substr(0, equals);
      auto option = std::find_if(sub.options.begin(), sub.options.end(),
                                 [&](const OptionDefinition& o) { return is_long && o.name == name; });
      if (option == sub.options.end()) {
        // Only an unmatched argument is checked for UTF-8 here; bytes after a matched "=" are
        // checked by convert according to the option's type.
        if (!model::is_utf8(arg)) return error(usage(sub), invalid_utf8);
        return error(usage(sub), unexpected(arg));
      }
      auto& slot = parsed.values[static_cast<std::size_t>(option - sub.options.begin())];
      // A repeated option is an error even when both values are the same.
      if (slot) return error(usage(sub), "the argument '" + option_usage(*option) + "' cannot be used multiple times");

      std::optional<std::string_view> value;
      // "--name=" gives an empty value, which text accepts and path rejects. A following argument
      // is consumed via ++i so that it is not parsed again, unless it is flag-like: "--name -x"
      // leaves no value and reports value_required.
      if (equals != std::string_view::npos)
        value = body.substr(equals + 1);
      else if (i + 1 < args_.size() && !is_flag_like(args_[i + 1]))
        value = args_[++i];
      if (!value) return error(usage(sub), value_required(*option));
      auto converted = convert(*option, *value);
      if (!converted) return error(usage(sub), converted.error());
      slot = std::move(*converted);
    }

    // Missing options are gathered in definition order into one message, but only after the loop,
    // so an unexpected or duplicate argument later in the list is reported first.
    std::string missing;
    for (std::size_t i = 0; i < sub.options.size(); ++i)
      if (sub.options[i].required && !parsed.values[i]) missing += "\n  " + option_usage(sub.options[i]);
    if (!missing.empty()) return error(usage(sub), "the following required arguments were not provided:" + missing);
    return parsed;
  }

  static std::string value_required(const OptionDefinition& option) {
    return "a value is required for '" + option_usage(option) + "' but none was supplied";
  }

  // A leading "+" is dropped, while "-" fails as an invalid digit. The overflow test admits
  // 1844674407370955161 followed by 5 (giving UINT64_MAX) because (MAX-5)/10 equals that prefix; a
  // final 6 gives a bound of 1844674407370955160, which the prefix exceeds, so it is rejected.
  static std::expected<std::uint64_t, std::string_view> parse_u64(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::unexpected("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return std::unexpected("number too large to fit in target type");
      value = value * 10 + digit;
    }
    return value;
  }

  static std::expected<OptionValue, std::string> convert(const OptionDefinition& option, std::string_view value) {
    // A path skips the UTF-8 test and keeps its bytes as given; an empty path reports the same
    // message as a missing value.
    if (option.type == ValueType::path) {
      if (value.empty()) return std::unexpected(value_required(option));
      return std::filesystem::path(std::string(value));
    }
    if (!model::is_utf8(value)) return std::unexpected(std::string(invalid_utf8));
    auto invalid = [&](std::string_view reason) {
      return std::unexpected("invalid value '" + std::string(value) + "' for '" + option_usage(option) +
                             "': " + std::string(reason));
    };
    if (option.type == ValueType::text) return std::string(value);
    if (option.type == ValueType::socket_address) {
      auto address = model::SocketAddress::parse(value);
      if (!address) return invalid("invalid socket address syntax");
      return *address;
    }
    // Every type not matched above is parsed as u64.
    auto number = parse_u64(value);
    if (!number) return invalid(number.error());
    return *number;
  }

  // This is a reference, so the Parser must not outlive the definition; parse_arguments uses it
  // only within one call.
  const ProgramDefinition& definition_;
  std::string program_;
  std::vector<std::string> args_;
};

}  // namespace

std::variant<ParsedArguments, EarlyExit> parse_arguments(const ProgramDefinition& definition,
                                                         const std::vector<std::string>& argv) {
  return Parser(definition, argv).parse();
}

}  // namespace cli

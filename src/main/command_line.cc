/*
 * Derives both the parser's program definition and the filling of the command records from one
 * table: each describe overload gives a subcommand name plus each option's name and member
 * pointer. definition_of turns a description into a SubcommandDefinition, taking each option's
 * value type and whether it is required from the member's type. program_definition builds one
 * definition per Command alternative in variant order, so the parsed subcommand index is also the
 * variant index. build_chosen uses that index to pick the build for the record, which copies each
 * parsed value into its member in the same option order.
 */
#include "main/command_line.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace cli {
namespace {

// Each subcommand's options as members of its record. An option's value type follows from
// the member's type, and an optional member makes an optional option.
template <class C, class M>
struct Option {
  std::string_view name;
  M C::*member;
};

// A tuple holds the options because each one's member type differs.
template <class C, class... M>
struct Subcommand {
  std::string_view name;
  std::tuple<Option<C, M>...> options;
};

// C is deduced from every option, so an option naming a member of another record makes deduction
// fail and does not compile.
template <class C, class... M>
constexpr Subcommand<C, M...> subcommand(std::string_view name, Option<C, M>... options) {
  return {name, {options...}};
}
template <class C, class M>
constexpr Option<C, M> option(std::string_view name, M C::*member) {
  return {name, member};
}

// Overloads are chosen by a null pointer of the record type; option order here is both the help
// order and the order of ParsedArguments::values.
constexpr auto describe(const Relogin*) { return subcommand("relogin", option("config", &Relogin::config)); }
constexpr auto describe(const AccountAdd*) { return subcommand("account-add", option("data", &AccountAdd::data)); }
constexpr auto describe(const ServerProfile*) {
  return subcommand("server-profile", option("data", &ServerProfile::data), option("output", &ServerProfile::output));
}
constexpr auto describe(const ExportProfile*) {
  return subcommand("export-profile", option("config", &ExportProfile::config),
                    option("output", &ExportProfile::output));
}
constexpr auto describe(const Login*) {
  return subcommand("login", option("profile", &Login::profile), option("folder", &Login::folder),
                    option("config", &Login::config));
}
constexpr auto describe(const AccountInfo*) {
  return subcommand("account-info", option("config", &AccountInfo::config));
}
constexpr auto describe(const AccountCreate*) {
  return subcommand("account-create", option("config", &AccountCreate::config));
}
constexpr auto describe(const AccountPassword*) {
  return subcommand("account-password", option("config", &AccountPassword::config));
}
constexpr auto describe(const ServerInit*) {
  return subcommand("server-init", option("data", &ServerInit::data), option("listen", &ServerInit::listen));
}
constexpr auto describe(const DeviceAdd*) {
  return subcommand("device-add", option("data", &DeviceAdd::data), option("name", &DeviceAdd::name),
                    option("account", &DeviceAdd::account), option("output", &DeviceAdd::output));
}
constexpr auto describe(const DeviceRevoke*) {
  return subcommand("device-revoke", option("data", &DeviceRevoke::data), option("name", &DeviceRevoke::name));
}
constexpr auto describe(const Serve*) { return subcommand("serve", option("data", &Serve::data)); }
constexpr auto describe(const Pair*) {
  return subcommand("pair", option("invitation", &Pair::invitation), option("folder", &Pair::folder),
                    option("config", &Pair::config));
}
constexpr auto describe(const Sync*) { return subcommand("sync", option("config", &Sync::config)); }
constexpr auto describe(const Watch*) { return subcommand("watch", option("config", &Watch::config)); }
constexpr auto describe(const History*) { return subcommand("history", option("config", &History::config)); }
constexpr auto describe(const Restore*) {
  return subcommand("restore", option("config", &Restore::config), option("revision", &Restore::revision));
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// Unwraps an optional first, so std::optional<std::string> maps to text and std::uint64_t maps to
// u64; any other member type stops compilation at the static_assert.
template <class M>
constexpr ValueType value_type() {
  using Held = typename std::conditional_t<is_optional<M>::value, M, std::optional<M>>::value_type;
  if constexpr (std::is_same_v<Held, std::filesystem::path>) {
    return ValueType::path;
  } else if constexpr (std::is_same_v<Held, std::string>) {
    return ValueType::text;
  } else if constexpr (std::is_same_v<Held, model::SocketAddress>) {
    return ValueType::socket_address;
  } else {
    static_assert(std::is_same_v<Held, std::uint64_t>, "no value type for this option member");
    return ValueType::u64;
  }
}

// A member is required exactly when it is not optional; for DeviceAdd, data, name and output are
// required and account is not.
template <class C>
SubcommandDefinition definition_of() {
  constexpr auto description = describe(static_cast<const C*>(nullptr));
  SubcommandDefinition definition{description.name, {}};
  std::apply(
      [&](const auto&... options) {
        auto add = [&](const auto& o) {
          using M = std::remove_cvref_t<decltype(std::declval<C&>().*(o.member))>;
          definition.options.push_back({o.name, value_type<M>(), !is_optional<M>::value});
        };
        (add(options), ...);
      },
      description.options);
  return definition;
}

template <class C>
Command build(const ParsedArguments& parsed) {
  constexpr auto description = describe(static_cast<const C*>(nullptr));
  C command{};
  std::size_t index = 0;
  std::apply(
      [&](const auto&... options) {
        auto fill = [&](const auto& o) {
          auto& member = command.*(o.member);
          using M = std::remove_cvref_t<decltype(member)>;
          // The comma fold evaluates fill left to right, so index walks the options in the same
          // order definition_of pushed them, and values[index] belongs to this member.
          const auto& value = parsed.values[index++];
          if constexpr (is_optional<M>::value) {
            // value_type chose the OptionValue alternative of this same type, so std::get asks for
            // the alternative the parser stored.
            if (value) member = std::get<typename M::value_type>(*value);
          } else {
            member = std::get<M>(*value);  // the parser guarantees every required option
          }
        };
        (fill(options), ...);
      },
      description.options);
  return command;
}

// The definition is built once, on the first call, and is kept for the process's life. The name
// and version here form the version line, and the pack lists subcommands in variant order.
template <std::size_t... I>
const ProgramDefinition& program_definition(std::index_sequence<I...>) {
  static const ProgramDefinition definition{"verrow", "0.2.0", "Private, local-network folder synchronisation",
                                            {definition_of<std::variant_alternative_t<I, Command>>()...}};
  return definition;
}

template <std::size_t... I>
Command build_chosen(const ParsedArguments& parsed, std::index_sequence<I...>) {
  using Builder = Command (*)(const ParsedArguments&);
  // The table is indexed by the parsed subcommand, whose position matches the variant's: index 16
  // builds Restore.
  static constexpr Builder builders[] = {&build<std::variant_alternative_t<I, Command>>...};
  return builders[parsed.subcommand](parsed);
}

}  // namespace

std::variant<Args, EarlyExit> parse_args(const std::vector<std::string>& argv) {
  // This is the index sequence 0 through 16, one entry per Command alternative.
  constexpr auto all = std::make_index_sequence<std::variant_size_v<Command>>();
  auto parsed = parse_arguments(program_definition(all), argv);
  if (auto* early = std::get_if<EarlyExit>(&parsed)) return std::move(*early);
  return Args{build_chosen(std::get<ParsedArguments>(parsed), all)};
}

}  // namespace cli

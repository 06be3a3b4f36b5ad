/*
 * Tests cli::parse_args, which takes a full argv and returns either Args holding a parsed command
 * or an EarlyExit with a status, stdout text and stderr text. The helpers add a program path and
 * unwrap one side of the result, recording a non-fatal failure when the other side comes back. The
 * tests cover how errors are worded, how values are typed, the bounds of revisions, the order of
 * subcommands in the command variant, help and version output, and the program name used in usage.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::Args;
using cli::EarlyExit;

std::vector<std::string> argv_of(std::vector<std::string> args) {
  // Usage names the program by the last part of argv[0], so this path shows up as "verrow".
  args.insert(args.begin(), "/usr/local/bin/verrow");
  return args;
}

cli::Command parsed(const std::vector<std::string>& args) {
  auto result = cli::parse_args(argv_of(args));
  // On refusal a default Sync is returned so the test can go on. A caller that then calls std::get
  // for another alternative gets a bad_variant_access, which gtest reports as a failure.
  if (auto* early = std::get_if<EarlyExit>(&result)) {
    ADD_FAILURE() << "refused: " << early->err;
    return cli::Sync{};
  }
  return std::get<Args>(result).command;
}

EarlyExit refused(const std::vector<std::string>& args) {
  auto result = cli::parse_args(argv_of(args));
  // An accepted parse returns a default EarlyExit, so the field checks that follow fail too.
  if (auto* early = std::get_if<EarlyExit>(&result)) return *early;
  ADD_FAILURE() << "accepted";
  return {};
}

TEST(CommandLine, ArgumentErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // after "error: "
    std::string usage;
  };
  const std::string restore_usage = "Usage: verrow restore --config <CONFIG> --revision <REVISION>";
  const std::string listen_usage = "Usage: verrow server-init --data <DATA> --listen <LISTEN>";
  const std::string device_usage = "Usage: verrow device-add [OPTIONS] --data <DATA> --name <NAME> --output <OUTPUT>";
  // Some pairs differ only in form. "--revision=-1" takes -1 as a value and fails on digits, while
  // "--revision -1" reads -1 as an option, so the value is missing. An empty path counts as
  // missing, but an empty number fails to parse. Options before the subcommand get the top-level
  // usage. Only the first error is reported.
  const Case cases[] = {
      {"unknown option", {"sync", "--config", "c", "--bogus"}, "unexpected argument '--bogus' found",
       "Usage: verrow sync --config <CONFIG>"},
      {"unknown option with a value", {"sync", "--bogus=1", "--config", "c"}, "unexpected argument '--bogus=1' found",
       "Usage: verrow sync --config <CONFIG>"},
      {"extra argument", {"sync", "--config", "c", "extra"}, "unexpected argument 'extra' found",
       "Usage: verrow sync --config <CONFIG>"},
      {"argument after --", {"sync", "--", "--config", "c"}, "unexpected argument '--config' found",
       "Usage: verrow sync --config <CONFIG>"},
      {"short option", {"sync", "-c", "x"}, "unexpected argument '-c' found", "Usage: verrow sync --config <CONFIG>"},
      {"version flag of a subcommand", {"sync", "--version"}, "unexpected argument '--version' found",
       "Usage: verrow sync --config <CONFIG>"},
      {"unknown subcommand", {"frobnicate", "--config", "c"}, "unrecognized subcommand 'frobnicate'",
       "Usage: verrow <COMMAND>"},
      {"options but no subcommand", {"--config", "c", "sync"}, "unexpected argument '--config' found",
       "Usage: verrow <COMMAND>"},
      {"help for an unknown subcommand", {"help", "frobnicate"}, "unrecognized subcommand 'frobnicate'",
       "Usage: verrow help [COMMAND]..."},
      {"help below a subcommand", {"help", "sync", "more"}, "unrecognized subcommand 'more'",
       "Usage: verrow help [COMMAND]..."},
      {"required options missing", {"login", "--folder", "f"},
       "the following required arguments were not provided:\n  --profile <PROFILE>\n  --config <CONFIG>",
       "Usage: verrow login --profile <PROFILE> --folder <FOLDER> --config <CONFIG>"},
      {"value missing at the end", {"sync", "--config"}, "a value is required for '--config <CONFIG>' but none was supplied",
       "Usage: verrow sync --config <CONFIG>"},
      {"value missing before an option", {"device-add", "--data", "d", "--name", "--output", "o"},
       "a value is required for '--name <NAME>' but none was supplied", device_usage},
      {"empty path", {"sync", "--config", ""}, "a value is required for '--config <CONFIG>' but none was supplied",
       "Usage: verrow sync --config <CONFIG>"},
      {"empty path joined", {"sync", "--config="}, "a value is required for '--config <CONFIG>' but none was supplied",
       "Usage: verrow sync --config <CONFIG>"},
      {"host name", {"server-init", "--data", "d", "--listen", "localhost:8443"},
       "invalid value 'localhost:8443' for '--listen <LISTEN>': invalid socket address syntax", listen_usage},
      {"IPv4 without port", {"server-init", "--data", "d", "--listen", "10.0.0.1"},
       "invalid value '10.0.0.1' for '--listen <LISTEN>': invalid socket address syntax", listen_usage},
      {"IPv6 without brackets", {"server-init", "--data", "d", "--listen=::1:80"},
       "invalid value '::1:80' for '--listen <LISTEN>': invalid socket address syntax", listen_usage},
      {"minus one", {"restore", "--config", "c", "--revision=-1"},
       "invalid value '-1' for '--revision <REVISION>': invalid digit found in string", restore_usage},
      {"minus one as the next argument", {"restore", "--config", "c", "--revision", "-1"},
       "a value is required for '--revision <REVISION>' but none was supplied", restore_usage},
      {"not a number", {"restore", "--config", "c", "--revision", "12a"},
       "invalid value '12a' for '--revision <REVISION>': invalid digit found in string", restore_usage},
      {"plus alone", {"restore", "--config", "c", "--revision", "+"},
       "invalid value '+' for '--revision <REVISION>': invalid digit found in string", restore_usage},
      {"empty number", {"restore", "--config", "c", "--revision="},
       "invalid value '' for '--revision <REVISION>': cannot parse integer from empty string", restore_usage},
      {"one above the largest", {"restore", "--config", "c", "--revision", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--revision <REVISION>': number too large to fit in target type",
       restore_usage},
      {"text not UTF-8", {"device-add", "--data", "d", "--name", "\xff", "--output", "o"},
       "invalid UTF-8 was detected in one or more arguments", device_usage},
      {"number not UTF-8", {"restore", "--config", "c", "--revision", "1\xc3"},
       "invalid UTF-8 was detected in one or more arguments", restore_usage},
      {"subcommand not UTF-8", {"sync\xff"}, "invalid UTF-8 was detected in one or more arguments",
       "Usage: verrow <COMMAND>"},
      {"option twice", {"sync", "--config", "a", "--config=b"},
       "the argument '--config <CONFIG>' cannot be used multiple times", "Usage: verrow sync --config <CONFIG>"},
      {"first error wins", {"restore", "--revision", "x", "--bogus"},
       "invalid value 'x' for '--revision <REVISION>': invalid digit found in string", restore_usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarlyExit early = refused(c.args);
    // Every refusal exits with status 2 and writes only to stderr.
    EXPECT_EQ(early.status, 2);
    EXPECT_EQ(early.out, "");
    // The message, a blank line, the usage line, a blank line, then the hint.
    EXPECT_EQ(early.err, "error: " + c.message + "\n\n" + c.usage + "\n\nFor more information, try '--help'.\n");
  }
}

TEST(CommandLine, ValuesAreHeldByTheirTypes) {
  // An empty name is accepted, unlike an empty path. An --account that is not given stays nullopt,
  // and options may come in any order.
  auto add = std::get<cli::DeviceAdd>(parsed({"device-add", "--output", "inv.json", "--name", "", "--data", "/srv"}));
  EXPECT_EQ(add.data, "/srv");
  EXPECT_EQ(add.name, "");
  EXPECT_EQ(add.account, std::nullopt);
  EXPECT_EQ(add.output, "inv.json");

  // Spaces inside a joined value are kept as given.
  add = std::get<cli::DeviceAdd>(parsed({"device-add", "--data=d", "--name=mac", "--account= Team ", "--output=o"}));
  EXPECT_EQ(add.account, std::optional<std::string>(" Team "));

  // The listen address keeps its form when printed back, with an IPv6 address in brackets.
  auto init = std::get<cli::ServerInit>(parsed({"server-init", "--data", "d", "--listen", "[fd12::1]:8443"}));
  EXPECT_EQ(init.listen.to_string(), "[fd12::1]:8443");
  init = std::get<cli::ServerInit>(parsed({"server-init", "--data", "d", "--listen=192.168.1.20:8443"}));
  EXPECT_EQ(init.listen.to_string(), "192.168.1.20:8443");

  // A path is kept byte for byte, UTF-8 or not; "-" alone is a value.
  auto pair = std::get<cli::Pair>(parsed({"pair", "--invitation", "-", "--folder", "/Users/\xff", "--config=a=b"}));
  // "-" alone is a value, not an option.
  EXPECT_EQ(pair.invitation, "-");
  EXPECT_EQ(pair.folder.native(), "/Users/\xff");
  // A joined option splits at the first "=", so the value keeps the rest.
  EXPECT_EQ(pair.config, "a=b");
}

TEST(CommandLine, RevisionBounds) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  // A leading '+' and leading zeros are accepted. UINT64_MAX is the largest value, and one more is
  // refused in ArgumentErrors.
  const Case cases[] = {{"0", 0}, {"+42", 42}, {"007", 7}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto restore = std::get<cli::Restore>(parsed({"restore", "--revision", c.text, "--config", "c"}));
    EXPECT_EQ(restore.revision, c.value);
  }
}

TEST(CommandLine, EverySubcommandIsReachableByName) {
  // The order here must match the order of the alternatives in cli::Command, since each row's
  // position is checked against variant::index.
  const std::vector<std::vector<std::string>> calls = {
      {"relogin", "--config", "c"},
      {"account-add", "--data", "d"},
      {"server-profile", "--data", "d", "--output", "o"},
      {"export-profile", "--config", "c", "--output", "o"},
      {"login", "--profile", "p", "--folder", "f", "--config", "c"},
      {"account-info", "--config", "c"},
      {"account-create", "--config", "c"},
      {"account-password", "--config", "c"},
      {"server-init", "--data", "d", "--listen", "127.0.0.1:1"},
      {"device-add", "--data", "d", "--name", "n", "--output", "o"},
      {"device-revoke", "--data", "d", "--name", "n"},
      {"serve", "--data", "d"},
      {"pair", "--invitation", "i", "--folder", "f", "--config", "c"},
      {"sync", "--config", "c"},
      {"watch", "--config", "c"},
      {"history", "--config", "c"},
      {"restore", "--config", "c", "--revision", "1"},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].front());
    EXPECT_EQ(parsed(calls[i]).index(), i);
  }
}

// --help, -h and "help" give the same text on stdout with status 0. A bare invocation prints that
// same text to stderr with status 2.
TEST(CommandLine, HelpAndVersion) {
  auto top = refused({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_TRUE(top.out.starts_with("Private, local-network folder synchronisation\n\nUsage: verrow <COMMAND>\n"));
  EXPECT_NE(top.out.find("\n  restore\n  help              Print this message or the help of the given "
                         "subcommand(s)\n"),
            std::string::npos);
  EXPECT_NE(top.out.find("  -h, --help     Print help\n  -V, --version  Print version\n"), std::string::npos);
  EXPECT_EQ(refused({"-h"}).out, top.out);
  EXPECT_EQ(refused({"help"}).out, top.out);

  auto bare = refused({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err, top.out);
  EXPECT_EQ(bare.out, "");

  auto sub = refused({"help", "device-add"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_EQ(sub.out,
            "Usage: verrow device-add [OPTIONS] --data <DATA> --name <NAME> --output <OUTPUT>\n\nOptions:\n"
            "      --data <DATA>\n      --name <NAME>\n      --account <ACCOUNT>\n      --output <OUTPUT>\n"
            "  -h, --help               Print help\n");
  EXPECT_EQ(refused({"device-add", "--help"}).out, sub.out);
  // -h wins over a later unknown option.
  EXPECT_EQ(refused({"device-add", "--data", "d", "-h", "--bogus"}).out, sub.out);

  // Both version flags print the version and exit 0.
  for (const char* flag : {"--version", "-V"}) {
    auto version = refused({flag});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "verrow 0.2.0\n");
  }
}

TEST(CommandLine, UsageNamesTheProgramAsStarted) {
  // "sync" without --config is refused, and the usage names the program by argv[0]'s last part.
  // The version line still says "verrow".
  auto result = cli::parse_args({"/opt/bin/vw", "sync"});
  auto early = std::get<EarlyExit>(result);
  EXPECT_NE(early.err.find("\nUsage: vw sync --config <CONFIG>\n"), std::string::npos);
  auto version = std::get<EarlyExit>(cli::parse_args({"/opt/bin/vw", "--version"}));
  EXPECT_EQ(version.out, "verrow 0.2.0\n");
}

}  // namespace

// The built engine, run as a process: statuses, where texts go, what is read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::verrow;
using testing_support::write_file;

namespace {

// Run options that carry only the bytes fed to the child's standard input.
RunOptions with_input(std::string input) {
  RunOptions options;
  options.input = std::move(input);
  return options;
}

// Runs the engine with `args` and `input`, then `cat`, which prints what the engine left unread.
RunResult verrow_then_rest(const std::vector<std::string>& args, const std::string& input) {
  // sh runs the engine as "$0" with the remaining words as its arguments and keeps its exit
  // status. cat then copies whatever of the shared standard input the engine did not consume onto
  // standard output, and the script exits with the engine's status.
  std::vector<std::string> sh_args = {"-c", "\"$0\" \"$@\"; status=$?; cat; exit $status", VERROW_BIN};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return testing_support::run("/bin/sh", sh_args, with_input(input));
}

const std::string credentials = R"({"username":"ann","password":"secret","device":"mac"})";

// --help, -h and help all print the text to standard output with status 0. With no arguments, the
// same text goes to standard error with status 2. Subcommand help is reached through "help sync"
// or "sync -h", and a subcommand given --version exits 2.
TEST(Verrow, HelpAndVersion) {
  RunResult help = verrow({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Private, local-network folder synchronisation\n"));
  EXPECT_EQ(help.err, "");
  for (const std::vector<std::string>& same : {std::vector<std::string>{"-h"}, {"help"}}) {
    RunResult again = verrow(same);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, help.out);
  }

  RunResult bare = verrow({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);

  RunResult sub = verrow({"help", "sync"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_TRUE(sub.out.starts_with("Usage: verrow sync --config <CONFIG>\n"));
  EXPECT_EQ(verrow({"sync", "-h"}).out, sub.out);

  RunResult version = verrow({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "verrow 0.2.0\n");
  EXPECT_EQ(verrow({"sync", "--version"}).status, 2);
}

// Argument errors exit 2 before any work is done: all of standard input is left for cat, and the
// temporary directory stays empty, so no config file gets written. Each message begins with its
// first line and ends with the --help hint.
TEST(Verrow, ArgumentErrorReadsAndWritesNothing) {
  TempDir dir;
  fs::path config = dir / "client.json";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {"login with an unknown option", {"login", "--profile", "p", "--folder", "f", "--config", config, "--x"},
       "error: unexpected argument '--x' found"},
      {"relogin without its value", {"relogin", "--config"},
       "error: a value is required for '--config <CONFIG>' but none was supplied"},
      {"account-add missing --data", {"account-add"}, "error: the following required arguments were not provided:"},
      {"pair with the option twice", {"pair", "--invitation", "i", "--folder", "f", "--config", config, "--config", "c"},
       "error: the argument '--config <CONFIG>' cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = verrow_then_rest(c.args, credentials);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, credentials);  // all of standard input still there
    EXPECT_TRUE(result.err.starts_with(c.first_line + "\n")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n\nFor more information, try '--help'.\n")) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The same way of looking sees a subcommand that does read its input.
  RunResult reading = verrow_then_rest({"relogin", "--config", config}, credentials);
  // Status 1 marks a failed operation rather than an argument error, and this time nothing of the
  // input reaches cat.
  EXPECT_EQ(reading.status, 1);
  EXPECT_EQ(reading.out, "");
}

TEST(Verrow, OperationErrorIsStatusOneWithItsReport) {
  // An operation failure exits 1, writes nothing to standard output, and writes the report to
  // standard error; with no cause, the report is a single line.
  RunResult result = verrow({"sync", "--config", "/nonexistent/client.json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: No such file or directory\n");
}

TEST(Verrow, StandardInputLimit) {
  // The credentials record is 53 bytes, so padded(8192) appends 8139 newlines. Trailing newlines
  // still parse.
  auto padded = [](std::size_t size) { return credentials + std::string(size - credentials.size(), '\n'); };
  const std::vector<std::string> login = {"login", "--profile", "p", "--folder", "f", "--config", "c"};

  RunResult exact = verrow(login, with_input(padded(8192)));
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(exact.err, "Error: No such file or directory\n");  // read, and on to the profile file

  // One byte more is refused with the same message that the frame's reader gives.
  RunResult over = verrow(login, with_input(padded(8193)));
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "Error: input too large\n");

  // Far more than the limit: refused without reading to the end.
  signal(SIGPIPE, SIG_IGN);  // the engine may be gone while this test still writes
  // 4 << 20 is 4194304 bytes, far more than the engine reads before it refuses.
  RunResult flood = verrow({"account-add", "--data", "d"}, with_input(std::string(4 << 20, ' ')));
  EXPECT_EQ(flood.status, 1);
  EXPECT_EQ(flood.err, "Error: input too large\n");

  // Empty input reaches the parser, and its end-of-input message is reported unchanged.
  RunResult empty = verrow(login, with_input(""));
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: EOF while parsing a value at line 1 column 0\n");
}

TEST(Verrow, PairChecksConfigThenReadsInvitation) {
  TempDir dir;
  fs::path invitation = dir / "invitation.json";
  write_file(invitation, "{}");
  write_file(dir / "client.json", "");
  fs::create_symlink(dir / "nowhere", dir / "dangling.json");

  // The invitation path does not exist, yet the error concerns the config: an existing config file
  // is refused before the invitation is read.
  RunResult configured = verrow({"pair", "--invitation", dir / "absent", "--folder", "f", "--config", dir / "client.json"});
  EXPECT_EQ(configured.status, 1);
  EXPECT_EQ(configured.err, "Error: client already configured\n");

  // A dangling symlink at the config path does not count as an existing config, so pairing goes on
  // to read the invitation, and the missing field appears as the cause under "invalid <path>".
  RunResult invalid = verrow({"pair", "--invitation", invitation, "--folder", "f", "--config", dir / "dangling.json"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Error: invalid " + invitation.string() +
                             "\n\nCaused by:\n    missing field `protocol` at line 1 column 2\n");
}

// The child's standard output is a pipe with no reader, and SIGPIPE is put back to its default
// before exec. The engine therefore exits normally, with status 0, only if it ignores SIGPIPE
// itself.
TEST(Verrow, ClosedStandardOutputIsNoSignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);  // the engine must ignore it itself
    execl(VERROW_BIN, "verrow", "--help", static_cast<char*>(nullptr));
    // This line is reached only if execl fails; exiting here keeps the child from running the rest
    // of the test.
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

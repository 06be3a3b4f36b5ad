/*
 * Tests the command-line frame's helpers: reading one JSON record from a descriptor under a size
 * limit, turning an error and its chain of causes into a report, and printing a value as JSON to a
 * descriptor. Pipes serve as standard input and output. InputPipe preloads the bytes a reader sees
 * and can keep its writer open, so a test can tell whether the reader stopped early. printed
 * drains the pipe after print_json has written to it. Errors are checked by their message, by
 * having no cause, or by the operating-system code they carry.
 */
#include "main/frame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client/records.h"
#include "model/account_requests.h"
#include "model/records.h"

namespace {

// A pipe whose writer has put `input` in and, unless `close_writer`, stays open.
class InputPipe {
 public:
  // The whole input is written before anything reads it, so it has to fit in the pipe's buffer.
  // With the writer left open, a read past the written bytes would block instead of seeing end of
  // file.
  InputPipe(const std::string& input, bool close_writer) {
    EXPECT_EQ(pipe(fds_), 0);
    EXPECT_EQ(write(fds_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    if (close_writer) close_writer_end();
  }
  ~InputPipe() {
    close(fds_[0]);
    close_writer_end();
  }
  int reader() const { return fds_[0]; }
  // Closes the writer first so the loop ends at end of file, then returns exactly the bytes the
  // reader under test left unread.
  std::string rest() {
    close_writer_end();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  // The slot is set to -1 after closing, so rest() and the destructor can both call this without
  // closing a descriptor twice.
  void close_writer_end() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

// The record is 44 bytes, so padded_record(8192) appends 8148 spaces. `size` must be at least 44,
// or the subtraction wraps.
std::string padded_record(std::size_t size) {
  std::string record = R"({"username":"u","password":"p","device":"d"})";
  return record + std::string(size - record.size(), ' ');
}

// Exactly 8192 bytes, trailing whitespace included, still parse to the three fields.
TEST(ReadStdinJson, LimitIs8192Bytes) {
  InputPipe exact(padded_record(8192), true);
  auto read = cli::read_stdin_json<client::Credentials>(exact.reader());
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, (client::Credentials{"u", "p", "d"}));

  // The writer keeps its end open: the reader must stop after one byte more than the limit.
  InputPipe over(padded_record(8193) + std::string(1000, ' '), false);
  auto refused = cli::read_stdin_json<client::Credentials>(over.reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "input too large");
  // The size refusal is an error of its own and carries no parser error as its cause.
  EXPECT_EQ(refused.error().cause(), nullptr);
  // 9193 bytes were written and the reader took 8193 of them before refusing, so exactly 1000
  // remain.
  EXPECT_EQ(over.rest().size(), 1000u);
}

// Each parser message becomes the error's own message, with no context added and no cause
// attached.
TEST(ReadStdinJson, ReaderErrorsPassWithoutContext) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // An array is read by position, one element per field. Two elements are too few, and a fourth
  // element is reported as trailing characters after the three that were used.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"two records", R"({"username":"u","password":"p","device":"d"} {})", "trailing characters at line 1 column 46"},
      {"missing device", R"({"username":"u","password":"p"})", "missing field `device` at line 1 column 31"},
      {"repeated key", R"({"username":"u","username":"v"})", "duplicate field `username` at line 1 column 27"},
      {"not an object", "7", "invalid type: integer `7`, expected struct Credentials at line 1 column 1"},
      {"short array", R"(["u","p"])", "invalid length 2, expected struct Credentials with 3 elements at line 1 column 9"},
      {"long array", R"(["u","p","d","x"])", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputPipe input(c.input, true);
    auto read = cli::read_stdin_json<client::Credentials>(input.reader());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_EQ(read.error().cause(), nullptr);
  }
}

// Keys the target record does not have are skipped rather than refused: NewAccount keeps username,
// display_name and password and drops current_password. The trailing newline is accepted.
TEST(ReadStdinJson, ReadsTheRecordsFieldsOnly) {
  // The app sends the same four keys to account-create and account-password.
  InputPipe form(R"({"username":"ann","display_name":"Ann","current_password":"old","password":"new"})" "\n", true);
  auto account = cli::read_stdin_json<model::NewAccount>(form.reader());
  ASSERT_TRUE(account) << account.error().chain();
  EXPECT_EQ(*account, (model::NewAccount{"ann", "Ann", "new"}));

  // In the array form, string values are kept exactly as given, including the spaces and the empty
  // string.
  InputPipe array(R"([" u ","p",""])", true);
  auto credentials = cli::read_stdin_json<client::Credentials>(array.reader());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(*credentials, (client::Credentials{" u ", "p", ""}));
}

// -1 is not an open descriptor, so the read fails with EBADF, and the error keeps that code.
TEST(ReadStdinJson, ReadErrorIsPassedUnchanged) {
  auto read = cli::read_stdin_json<client::Credentials>(-1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().os_error(), EBADF);
}

// The report puts the top message after "Error: ", then a "Caused by:" block indented four spaces.
// A single cause is unnumbered. Two or more causes are numbered from 0, with the numbers
// right-aligned ("    9:" and "   10:"). A cause's continuation lines are indented to the column
// where its text starts.
TEST(ErrorReport, Layouts) {
  struct Case {
    const char* name;
    model::Error error;
    std::string report;
  };
  // Builds the chain from the innermost cause outward, so "cause 0" ends up outermost and "cause
  // 10" innermost.
  model::Error eleven("cause 10");
  for (int i = 9; i >= 0; --i) eleven = model::Error("cause " + std::to_string(i), eleven);
  const Case cases[] = {
      {"no cause", model::Error("not available in this build"), "Error: not available in this build\n"},
      {"one cause", model::Error("invalid inv.json", model::Error("missing field `token` at line 1 column 2")),
       "Error: invalid inv.json\n\nCaused by:\n    missing field `token` at line 1 column 2\n"},
      {"two causes", model::Error("a", model::Error("b", model::Error("c"))),
       "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
      {"one cause of two lines", model::Error("a", model::Error("b\nmore")),
       "Error: a\n\nCaused by:\n    b\n    more\n"},
      {"numbered cause of two lines", model::Error("a", model::Error("b\nmore", model::Error("c"))),
       "Error: a\n\nCaused by:\n    0: b\n       more\n    1: c\n"},
      {"eleven causes", model::Error("top", eleven),
       "Error: top\n\nCaused by:\n    0: cause 0\n    1: cause 1\n    2: cause 2\n    3: cause 3\n    4: cause 4\n"
       "    5: cause 5\n    6: cause 6\n    7: cause 7\n    8: cause 8\n    9: cause 9\n   10: cause 10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::error_report(c.error), c.report);
  }
}

// Writes `value` through print_json into a pipe, then closes the write end so the read loop ends,
// and returns everything written. The output must fit in the pipe's buffer, because it is all
// written before any read.
std::string printed(const auto& value, model::json::Layout layout) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  auto done = cli::print_json(value, layout, fds[1]);
  close(fds[1]);
  EXPECT_TRUE(done);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

// The compact layout prints one line with the fields in declaration order. Pretty output equals
// the json writer's own pretty text plus a newline, and an empty list prints as "[]".
TEST(PrintJson, CompactLineAndPrettyList) {
  EXPECT_EQ(printed(model::AccountInfo{"id1", "ann", "Ann", true, false}, model::json::Layout::compact),
            R"({"id":"id1","username":"ann","display_name":"Ann","admin":true,"password_set":false})" "\n");
  EXPECT_EQ(printed(std::vector<model::HistoryRecord>{}, model::json::Layout::pretty), "[]\n");
  std::vector<model::HistoryRecord> history{{"a.txt", model::Entry{3, std::nullopt, "mac", 9}}};
  EXPECT_EQ(printed(history, model::json::Layout::pretty),
            *model::json::write(history, model::json::Layout::pretty) + "\n");
}

// Because SIGPIPE is ignored, writing to a pipe that has no reader fails with EPIPE instead of
// ending the process, and print_json returns that failure as its error.
TEST(PrintJson, ClosedPipeIsAnError) {
  signal(SIGPIPE, SIG_IGN);  // as the engine's entry does
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closing the read end first leaves the pipe with no reader.
  close(fds[0]);
  auto done = cli::print_json(model::AccountInfo{}, model::json::Layout::compact, fds[1]);
  close(fds[1]);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().os_error(), EPIPE);
}

}  // namespace

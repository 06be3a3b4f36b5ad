#pragma once
// The frame around every subcommand: its one standard-input record, its JSON output and
// the report of its error.

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "model/core/error.h"
#include "model/fs/files.h"
#include "model/json/json.h"

namespace cli {

// The most a standard-input record may hold. One byte more is read to tell a longer input
// apart, so a writer that keeps its end open is not waited for.
inline constexpr std::size_t input_limit = 8192;

// Everything on `fd` up to end of input. Errors: the read error, unchanged; "input too
// large" beyond input_limit bytes, with the rest left unread.
model::Result<std::string> read_input(int fd);

// One `T` from standard input (or `fd`): exactly one JSON value with only white space
// around it. Errors: those of read_input, and the JSON reader's, without added context.
template <class T>
model::Result<T> read_stdin_json(int fd = STDIN_FILENO) {
  std::string text = VERROW_TRY(read_input(fd));
  auto record = model::json::read<T>(text);
  if (!record) return model::fail(record.error().to_error());
  return std::move(*record);
}

// Writes `value` in `layout` and a line feed to standard output (or `fd`), rendered whole
// before anything is written. Errors: the JSON writer's, or the write error.
template <class T>
model::Status print_json(const T& value, model::json::Layout layout, int fd = STDOUT_FILENO) {
  std::string text = VERROW_TRY(model::json::write(value, layout));
  text += '\n';
  return model::write_all(fd, text);
}

// The report of a failed command: "Error: " and the message, then, if it has causes, an
// empty line, "Caused by:" and each cause outermost first (a single one indented by four
// spaces, several numbered from 0 in a five-character field); ends with a line feed.
std::string error_report(const model::Error& error);

}  // namespace cli

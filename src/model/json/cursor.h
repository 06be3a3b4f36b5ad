#pragma once
// The JSON cursor under the record reader (cursor.cc): it reads JSON values one at a
// time and records the first error with its position and the member at which it stopped.
//
// The reader is this project's own rather than a packaged library: its messages and their
// " at line L column C" positions reach users and HTTPS answers exactly as they stand, and
// the HTTPS layer needs to know whether a failure was malformed JSON (400) or a record of the
// wrong shape (422) and at which member it stopped. No packaged reader gives all three.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/core/error.h"
#include "model/json/value.h"

namespace model::json {

enum class ErrorKind {
  syntax,  // not well-formed JSON: malformed, truncated, trailing characters
  data,    // well-formed JSON that is not the record: types, values, lengths, missing, duplicate
};

struct ReadError {
  ErrorKind kind = ErrorKind::syntax;
  std::string message;  // with " at line L column C"
  std::string path;     // member at which reading stopped ("content.size"), empty at the top
  std::size_t line = 1;
  std::size_t column = 0;

  Error to_error() const { return Error(message); }
};

enum class Kind { null, boolean, number, string, array, object };

// A cursor over one JSON text. Every operation returns false once an error is recorded;
// the first error stays.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and tells the kind of the next value.
  bool peek(Kind& kind);
  // Records "invalid type: <what comes next>, expected <expected>"; consumes a scalar.
  bool type_error(std::string_view expected);
  // Records a data error with `message` at the current position.
  bool data_error(std::string message);

  bool read_null();
  bool read_bool(bool& out, std::string_view expected);
  bool read_string(std::string& out, std::string_view expected);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_value(Value& out);
  bool skip_value();

  bool begin_object();                           // consumes '{'
  bool next_member(bool& more, std::string& key);  // the next key and its ':', or the closing '}'
  bool begin_array();                            // consumes '['
  bool next_element(bool& more);                 // before an element: ',' or the closing ']'
  bool end_array();                              // after the last expected element
  bool finish();                                 // only white space may remain

  void push_path(std::string segment) { path_.push_back(std::move(segment)); }
  void pop_path() { path_.pop_back(); }

  bool failed() const { return error_.has_value(); }
  ReadError take_error() { return std::move(*error_); }

 private:
  bool begin_container();  // consumes '{' or '['
  // Steps over the ',' before the next item of an object or array, or over its closing
  // `close`; `more` tells which. `end_of_text` and `expected` are the syntax errors for a
  // text that ends there and for anything else in the separator's place.
  bool step_to_item(char close, std::string_view end_of_text, std::string_view expected, bool& more);
  bool syntax_error(std::string_view message, std::size_t at);
  bool record_error(ErrorKind kind, std::string message, std::size_t at);
  void skip_space();
  bool parse_string(std::string& out);
  bool parse_number(Value& out);
  bool parse_literal(std::string_view word);
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  bool first_ = true;      // no element or member yet in the innermost container
  bool skipping_ = false;  // inside the value of a key the record does not have
  int depth_ = 0;          // containers open
  std::vector<std::string> path_;
  std::optional<ReadError> error_;
};

}  // namespace model::json

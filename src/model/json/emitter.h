#pragma once
// The JSON emitter under the record writer (emitter.cc), in the compact or the pretty
// layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/value.h"

namespace model::json {

enum class Layout { compact, pretty };

class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}
  // Writes as if inside `depth` open containers, for a piece of a larger text: the pretty
  // indentation is theirs, and the first key or element gets no comma.
  Writer(std::string& out, Layout layout, int depth)
      : out_(out), layout_(layout), depth_(depth), has_items_(static_cast<std::size_t>(depth), false) {}

  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void element();  // before each array element
  void end_array() { close(']'); }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void unsigned_number(std::uint64_t n);
  void signed_number(std::int64_t n);
  void floating(double d);
  void string(std::string_view s);
  void value(const Value& v);

  // Set by writers of values that cannot be written (a path that is not UTF-8).
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void open(char c);
  void close(char c);
  void newline();

  std::string& out_;
  Layout layout_;
  int depth_ = 0;
  std::vector<bool> has_items_;
  std::optional<std::string> error_;
};

}  // namespace model::json

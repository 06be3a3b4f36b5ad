// Compact and pretty JSON layouts. Pretty: two spaces per level, one member or element per
// line, empty containers as "{}" and "[]", nothing after the final bracket.

#include <array>
#include <charconv>
#include <cmath>

#include "model/json/json.h"

namespace model::json {
namespace {

// Writer appends JSON to a caller-owned string; has_items_ keeps one flag per open container
// saying whether a comma is due, and depth_ sets the pretty indentation. key and element write the
// comma and newline before each item, and close writes a newline before the bracket only if the
// container got items, keeping empty ones as "{}" and "[]". The table marks the bytes string must
// escape: all below 0x20, '"' and '\'; every other byte, non-ASCII included, is copied as it is.
constexpr auto escape_table = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

bool needs_escape(unsigned char c) { return escape_table[c]; }

}  // namespace

// Pretty only: a newline, then two spaces per open level, e.g. four at depth 2.
void Writer::newline() {
  if (layout_ != Layout::pretty) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(2 * depth_), ' ');
}

void Writer::open(char c) {
  out_ += c;
  has_items_.push_back(false);
  ++depth_;
}

void Writer::close(char c) {
  // depth_ drops before the newline so the closing bracket lines up with the line that opened the
  // container.
  --depth_;
  bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items) newline();
  out_ += c;
}

void Writer::key(std::string_view k) {
  // Precondition: inside an object; the comma depends only on the innermost container's flag.
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  newline();
  string(k);
  out_ += layout_ == Layout::pretty ? ": " : ":";
}

void Writer::element() {
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  newline();
}

void Writer::unsigned_number(std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
}

void Writer::signed_number(std::int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
}

void Writer::floating(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out_ += text;
  // Shortest round-trip digits; ".0" is added only when the text has neither a point nor an
  // exponent, so 3.0 writes "3.0" while 1e21 stays "1e+21". Non-finite values have no JSON form
  // and become null.
  if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

void Writer::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out_.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xF];
    }
  }
  out_.append(s.data() + start, s.size() - start);
  out_ += '"';
}

void Writer::value(const Value& v) {
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          unsigned_number(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          signed_number(x);
        } else if constexpr (std::is_same_v<T, double>) {
          floating(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          begin_array();
          for (const auto& item : x) {
            element();
            value(item);
          }
          end_array();
        } else {
          begin_object();
          for (const auto& [k, item] : x) {
            key(k);
            value(item);
          }
          end_object();
        }
      },
      v.data);
}

}  // namespace model::json

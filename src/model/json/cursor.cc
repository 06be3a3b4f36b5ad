// The JSON cursor behind the record reader. Positions: the line counts from 1, the column
// is the number of bytes of that line consumed when the reader stopped; an error noticed at
// a byte that was only looked at counts that byte as consumed.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "model/json/cursor.h"
#include "model/core/text.h"

namespace model::json {
namespace {

// Nesting deeper than this is refused rather than risking the stack on hostile input.
constexpr int max_depth = 128;

// Reads one JSON text through a Reader whose offset pos_ only moves forward: peek classifies the
// next value from its first byte, the read_* methods and the begin/next/end container steps
// consume it, and finish requires that only white space remains. record_error keeps the first
// failure in error_, with its line, its column and the member path built from path_. Public steps
// test error_ first and return false, so callers can chain calls and check once. depth_ bounds
// nesting, first_ tells step_to_item whether a separator is due, and describe_next with float_text
// phrase what was found for "invalid type" messages.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Encodes a code point as one to four UTF-8 bytes chosen by its range; for example U+00E9 gives
// 0xC3 0xA9. parse_string passes only values up to 0x10FFFF, and never a surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A float as people read it: the shortest digits that read back to it, written out in
// plain decimal (no exponent) and always with a decimal point.
std::string float_text(double d) {
  // to_chars in scientific form with no precision gives the shortest digits that read back to d,
  // e.g. 0.0015 as "1.5e-03".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  // Collects the significant digits without the point: "1.5e-03" gives "15".
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // stoi accepts the signed exponent text such as "-03" or "+20"; callers pass only finite values,
  // which parse_number ensures.
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  int point = exponent + 1;  // digits before the decimal point
  std::string text = negative ? "-" : "";
  // Three layouts by where the point falls: 0.0015 has point -2 and becomes "0." + "00" + "15";
  // 1e20 has point 21, so twenty zeros are padded before ".0"; 12.5 ("1.25e+01", point 2) splits
  // as "12" "." "5".
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

// Whether the JSON number `number` has a magnitude below 1, judged by the power of ten of
// its leading significant digit, however the digits and the exponent spell it. Enough to
// tell underflow from overflow once the conversion reports a number out of range.
bool below_one(std::string_view number) {
  // number is text that parse_number already validated, so it is non-empty and any exponent has at
  // least one digit after its optional sign.
  if (number.front() == '-') number.remove_prefix(1);
  auto e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  // The written exponent, saturated far beyond any double's range.
  constexpr std::int64_t saturated = 1'000'000'000'000;
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    // Clamping at each step keeps exponent * 10 + 9 far inside int64, however many exponent digits
    // there are.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), saturated);
    if (negative) exponent = -exponent;
  }
  auto point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // For "0.00123" the first non-zero fraction digit is at index 2, so lead is -3; for "120" lead
  // is 2.
  std::int64_t lead;  // power of ten of the leading significant digit, before the exponent
  if (auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    lead = static_cast<std::int64_t>(whole.size() - first) - 1;
  } else if (auto first_fraction = fraction.find_first_not_of('0'); first_fraction != std::string_view::npos) {
    lead = -static_cast<std::int64_t>(first_fraction) - 1;
  } else {
    return true;  // zero
  }
  // Example: "0.00123e3" gives -3 + 3 = 0, not below one (it is 1.23); "12e-400" gives 1 - 400 =
  // -399, below one.
  return lead + exponent < 0;
}

// Wraps s in double quotes for error messages, escaping only '"' and '\'; every other byte,
// control characters included, goes in unchanged.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool Reader::record_error(ErrorKind kind, std::string message, std::size_t at) {
  if (error_) return false;
  // Clamped so that an out-of-range position still yields a line and column within the text.
  if (at > text_.size()) at = text_.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = at - line_start;
  std::string path;
  for (const auto& segment : path_) {
    // Segments beginning with '[' attach without a dot, so "chunks", "[2]", "hash" join as
    // "chunks[2].hash".
    if (!path.empty() && segment.front() != '[') path += '.';
    path += segment;
  }
  error_ = ReadError{kind, message + " at line " + std::to_string(line) + " column " + std::to_string(column),
                     std::move(path), line, column};
  return false;
}

bool Reader::syntax_error(std::string_view message, std::size_t at) {
  return record_error(ErrorKind::syntax, std::string(message), at);
}

// Placed at the current position, which after a consumed scalar is just past it.
bool Reader::data_error(std::string message) { return record_error(ErrorKind::data, std::move(message), pos_); }

void Reader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// Consumes nothing but white space. The kind is judged from one byte, so a malformed literal such
// as "nul" is found only when it is parsed. An unknown byte is reported with that byte counted as
// consumed.
bool Reader::peek(Kind& kind) {
  if (error_) return false;
  skip_space();
  if (pos_ >= text_.size()) return syntax_error("EOF while parsing a value", pos_);
  char c = text_[pos_];
  switch (c) {
    case 'n': kind = Kind::null; return true;
    case 't':
    case 'f': kind = Kind::boolean; return true;
    case '"': kind = Kind::string; return true;
    case '[': kind = Kind::array; return true;
    case '{': kind = Kind::object; return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        kind = Kind::number;
        return true;
      }
      return syntax_error("expected value", pos_ + 1);
  }
}

// Matches word byte by byte from pos_ without checking what follows; text such as "nullx" is left
// for the next separator check or finish to reject. A mismatch is reported just after the
// differing byte.
bool Reader::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size()) return syntax_error("EOF while parsing a value", pos_);
    if (text_[pos_] != expected) return syntax_error("expected ident", pos_ + 1);
    ++pos_;
  }
  return true;
}

// Precondition: pos_ is on the opening quote. On success pos_ is past the closing quote and out
// holds the decoded bytes; on failure out may hold part of the string.
bool Reader::parse_string(std::string& out) {
  // At the opening quote.
  ++pos_;
  out.clear();
  while (true) {
    std::size_t start = pos_;
    // Copies runs of plain ASCII in one append, stopping at a quote, a backslash, a control byte
    // or a non-ASCII byte, each of which is handled below.
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.data() + start, pos_ - start);
    if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string", pos_);
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      // The control byte is counted as consumed before reporting, per the position rule.
      ++pos_;
      return syntax_error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    }
    if (c >= 0x80) {
      // A non-ASCII byte starts a UTF-8 sequence that is checked whole and copied unchanged; a
      // zero length is taken as invalid and reported just after its first byte.
      std::size_t n = utf8_sequence_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return syntax_error("invalid unicode code point", pos_);
      }
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string", pos_);
    // The escape letter is consumed here, so an unknown one is reported with it counted.
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits into v, most significant first; a non-hex digit is
        // reported with that digit counted as consumed.
        auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string", pos_);
            int d = hex_digit_value(text_[pos_++]);
            if (d < 0) return syntax_error("invalid escape", pos_);
            v = (v << 4) | static_cast<std::uint32_t>(d);
          }
          return true;
        };
        std::uint32_t first;
        if (!hex4(first)) return false;
        // A unit in DC00–DFFF cannot start a pair and is refused.
        if (first >= 0xDC00 && first <= 0xDFFF) return syntax_error("lone leading surrogate in hex escape", pos_);
        if (first >= 0xD800 && first <= 0xDBFF) {
          if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string", pos_);
          if (text_[pos_] != '\\') return syntax_error("unexpected end of hex escape", pos_ + 1);
          ++pos_;
          if (pos_ >= text_.size()) return syntax_error("EOF while parsing a string", pos_);
          if (text_[pos_] != 'u') return syntax_error("unexpected end of hex escape", pos_ + 1);
          ++pos_;
          std::uint32_t second;
          if (!hex4(second)) return false;
          if (second < 0xDC00 || second > 0xDFFF) return syntax_error("lone leading surrogate in hex escape", pos_);
          append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        } else {
          append_utf8(out, first);
        }
        break;
      }
      default:
        return syntax_error("invalid escape", pos_);
    }
  }
}

// Precondition: peek saw '-' or a digit. Follows the JSON grammar strictly: no leading zeros ("01"
// fails after its second byte), and at least one digit after '.' and after 'e' with its optional
// sign.
bool Reader::parse_number(Value& out) {
  std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto at_end = [&] { return pos_ >= text_.size(); };
  auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (at_end()) return syntax_error("EOF while parsing a value", pos_);
  if (!digit()) return syntax_error("invalid number", pos_ + 1);
  // A leading 0 must stand alone as the integer part; "0.5" and "0e1" go on below.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit()) return syntax_error("invalid number", pos_ + 1);
  } else {
    while (digit()) ++pos_;
  }
  bool integer = true;
  if (!at_end() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (at_end()) return syntax_error("EOF while parsing a value", pos_);
    if (!digit()) return syntax_error("invalid number", pos_ + 1);
    while (digit()) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return syntax_error("EOF while parsing a value", pos_);
    if (!digit()) return syntax_error("invalid number", pos_ + 1);
    while (digit()) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Numbers without fraction or exponent become exact integers: unsigned when non-negative, signed
  // when negative, so "-5" is an int64 and "-0" is the int64 0. An integer too large for its type
  // falls through and is read as a double, e.g. 18446744073709551616.
  if (integer) {
    if (!negative) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        out = Value(v);
        return true;
      }
    } else {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        out = Value(v);
        return true;
      }
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  // When from_chars reports out of range, below_one separates underflow from overflow: "1e-400"
  // reads as 0.0 and "-1e-400" as -0.0, while "1e400" is an error placed after the number.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no value.
    if (!below_one(std::string_view(first, static_cast<std::size_t>(last - first))))
      return syntax_error("number out of range", pos_);
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    return syntax_error("number out of range", pos_);
  }
  out = Value(d);
  return true;
}

// Precondition: called right after a successful peek. Containers are named but not consumed;
// scalars are parsed so the data error lands after them, and a failed parse returns an empty
// string with its syntax error recorded. A found 1.5e1 is described as "floating point `15.0`".
std::string Reader::describe_next() {
  // Called after peek; consumes scalars so that the position follows the value.
  char c = text_[pos_];
  if (c == '[') return "sequence";
  if (c == '{') return "map";
  if (c == 'n') return parse_literal("null") ? "null" : "";
  if (c == 't') return parse_literal("true") ? "boolean `true`" : "";
  if (c == 'f') return parse_literal("false") ? "boolean `false`" : "";
  if (c == '"') {
    std::string s;
    return parse_string(s) ? "string " + quote(s) : "";
  }
  Value v;
  if (!parse_number(v)) return "";
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) return "integer `" + std::to_string(*u) + "`";
  if (auto* i = std::get_if<std::int64_t>(&v.data)) return "integer `" + std::to_string(*i) + "`";
  return "floating point `" + float_text(std::get<double>(v.data)) + "`";
}

bool Reader::type_error(std::string_view expected) {
  if (error_) return false;
  std::string found = describe_next();
  // A syntax error inside the found value takes precedence over the type error, since only the
  // first error is kept.
  if (error_) return false;
  return data_error("invalid type: " + found + ", expected " + std::string(expected));
}

// Consumes exactly "null" without peeking at the kind; any other value is reported as "expected
// ident".
bool Reader::read_null() {
  if (error_) return false;
  skip_space();
  return parse_literal("null");
}

bool Reader::read_bool(bool& out, std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::boolean) return type_error(expected);
  // peek reports boolean only for 't' or 'f', so the first byte picks which literal to match.
  out = text_[pos_] == 't';
  return parse_literal(out ? "true" : "false");
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::string) return type_error(expected);
  return parse_string(out);
}

// Accepts a non-negative integer up to max. A larger or negative integer is an "invalid value", a
// fraction or exponent (or an integer beyond uint64, which parses as a double) an "invalid type".
// For a u32, 4294967296 gives "invalid value: integer `4294967296`, expected u32".
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::number) return type_error(expected);
  Value v;
  if (!parse_number(v)) return false;
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
    if (*u > max) return data_error("invalid value: integer `" + std::to_string(*u) + "`, expected " + std::string(expected));
    out = *u;
    return true;
  }
  if (auto* i = std::get_if<std::int64_t>(&v.data))
    return data_error("invalid value: integer `" + std::to_string(*i) + "`, expected " + std::string(expected));
  return data_error("invalid type: floating point `" + float_text(std::get<double>(v.data)) + "`, expected " +
                    std::string(expected));
}

// Precondition: pos_ is on '{' or '['. depth_ rises before the test, so the 129th nested container
// is refused with its bracket counted. first_ is reset so the first item needs no comma.
bool Reader::begin_container() {
  if (error_) return false;
  if (++depth_ > max_depth) return syntax_error("recursion limit exceeded", pos_ + 1);
  ++pos_;
  first_ = true;
  return true;
}

bool Reader::begin_object() { return begin_container(); }

bool Reader::begin_array() { return begin_container(); }

// The close is tested before the comma, so "[]" and a close after any item both end the container.
// std::exchange clears first_, so each later call needs a ','. A close right after a comma is a
// trailing comma: "[1,]" fails at the ']'. With more set, pos_ is on the item's first byte.
bool Reader::step_to_item(char close, std::string_view end_of_text, std::string_view expected, bool& more) {
  if (error_) return false;
  skip_space();
  if (pos_ >= text_.size()) return syntax_error(end_of_text, pos_);
  const bool first = std::exchange(first_, false);
  if (text_[pos_] == close) {
    ++pos_;
    // first_ stays false, so the enclosing container, which now holds this one, requires a comma
    // next.
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (text_[pos_] != ',') return syntax_error(expected, pos_ + 1);
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return syntax_error("EOF while parsing a value", pos_);
    if (text_[pos_] == close) return syntax_error("trailing comma", pos_ + 1);
  }
  more = true;
  return true;
}

bool Reader::next_member(bool& more, std::string& key) {
  if (!step_to_item('}', "EOF while parsing an object", "expected `,` or `}`", more)) return false;
  if (!more) return true;
  // The wording differs inside a skipped value; only skip_value sets skipping_.
  if (text_[pos_] != '"') return syntax_error(skipping_ ? "expected `\"`" : "key must be a string", pos_ + 1);
  if (!parse_string(key)) return false;
  skip_space();
  if (pos_ >= text_.size()) return syntax_error("EOF while parsing an object", pos_);
  // On success pos_ is just past ':' and the caller reads the member's value next.
  if (text_[pos_] != ':') return syntax_error("expected `:`", pos_ + 1);
  ++pos_;
  return true;
}

bool Reader::next_element(bool& more) {
  return step_to_item(']', "EOF while parsing a list", "expected `,` or `]`", more);
}

// For arrays read with a fixed number of elements: after the last one only ']' may follow. An
// extra element gives "trailing characters" and "[1,2,]" a "trailing comma". Closing clears first_
// as step_to_item does, so the enclosing container needs a comma.
bool Reader::end_array() {
  if (error_) return false;
  skip_space();
  if (pos_ >= text_.size()) return syntax_error("EOF while parsing a list", pos_);
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return true;
  }
  if (c == ',') {
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') return syntax_error("trailing comma", pos_ + 1);
  }
  return syntax_error("trailing characters", pos_ + 1);
}

// Builds a whole Value recursively; nesting stays bounded because every array and object passes
// through begin_container.
bool Reader::read_value(Value& out) {
  Kind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::null:
      out = Value(nullptr);
      return parse_literal("null");
    case Kind::boolean: {
      bool b = text_[pos_] == 't';
      out = Value(b);
      return parse_literal(b ? "true" : "false");
    }
    case Kind::number:
      return parse_number(out);
    case Kind::string: {
      std::string s;
      if (!parse_string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case Kind::array: {
      if (!begin_array()) return false;
      Array items;
      while (true) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) break;
        // Each element is read in place at the end of items; on failure the call returns at once
        // and the partial array is dropped.
        if (!read_value(items.emplace_back())) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Kind::object: {
      if (!begin_object()) return false;
      Object members;
      std::string key;
      while (true) {
        bool more = false;
        if (!next_member(more, key)) return false;
        if (!more) break;
        Value item;
        if (!read_value(item)) return false;
        // insert_or_assign makes a repeated key keep its later value.
        members.insert_or_assign(key, std::move(item));
      }
      out = Value(std::move(members));
      return true;
    }
  }
  return false;
}

bool Reader::skip_value() {
  // The value of a key the record does not have: read for well-formedness, then dropped.
  bool was_skipping = skipping_;
  skipping_ = true;
  Value ignored;
  bool ok = read_value(ignored);
  skipping_ = was_skipping;
  return ok;
}

// Call after the top-level value: the first non-space byte left is reported as trailing, counted
// as consumed.
bool Reader::finish() {
  if (error_) return false;
  skip_space();
  if (pos_ < text_.size()) return syntax_error("trailing characters", pos_ + 1);
  return true;
}

}  // namespace model::json

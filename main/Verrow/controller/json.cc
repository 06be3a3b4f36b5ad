/*
 * Reads strict JSON text into JsonValue trees and writes flat objects of strings. parseJson hands
 * the text to a Reader, which moves one position forward through it. Each parse method starts at
 * its opening character and leaves the position just past what it consumed, recursing for arrays
 * and objects up to a depth limit. Raw string bytes are checked with utf8SequenceLength and
 * escapes become UTF-8 through appendUtf8, so every parsed string is valid UTF-8. The same check
 * backs isValidUtf8, which encodeJsonObject applies before appendQuoted escapes each key and
 * value.
 */
#include "json.h"

#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace app {

namespace {

// Deep enough for any real document; protects the stack from hostile output.
constexpr int maxDepth = 512;

// Length of the UTF-8 sequence at the start of `s`, or 0 when it is not a valid one
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8SequenceLength(std::string_view s) {
  // s must not be empty, since byte(0) is read before any size check; both callers guarantee this.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length;
  std::uint32_t code;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and those above 0xF4 would
  // exceed U+10FFFF, so the ranges leave them out. Example: C3 A9 gives length 2 and code (0x03 <<
  // 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below 0x800, so it is an overlong form and is rejected; ED A0
  // 80 decodes to 0xD800, a surrogate, and is also rejected.
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

// Expects a scalar value: parseString passes only non-surrogates from four hex digits or combined
// pairs. Example: 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Holds only a view, so the text must outlive the Reader, as it does within parseJson.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    skipSpace();
    auto value = parseValue(0);
    if (!value) return std::nullopt;
    skipSpace();
    // Anything left after the value, as in "1 2", fails the whole document.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end of the text, so a truncated word such as "tru" simply fails to
    // match.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> parseValue(int depth) {
    // Each array or object level adds one, so nesting deeper than 512 levels fails instead of
    // recursing further.
    if (atEnd() || depth > maxDepth) return std::nullopt;
    switch (peek()) {
      case '{': return parseObject(depth);
      case '[': return parseArray(depth);
      case '"': {
        auto s = parseString();
        if (!s) return std::nullopt;
        return JsonValue{std::move(*s)};
      }
      case 't': return literal("true") ? std::optional(JsonValue{true}) : std::nullopt;
      case 'f': return literal("false") ? std::optional(JsonValue{false}) : std::nullopt;
      case 'n': return literal("null") ? std::optional(JsonValue{nullptr}) : std::nullopt;
      // Digits and '-' land here; any other character fails inside parseNumber.
      default: return parseNumber();
    }
  }

  // Entered with the position on '{'. Duplicate keys are all kept, in order. A trailing comma, as
  // in {"a":1,}, fails because a key must follow it.
  std::optional<JsonValue> parseObject(int depth) {
    ++pos_;
    JsonObject object;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return JsonValue{std::move(object)};
    }
    for (;;) {
      skipSpace();
      if (atEnd() || peek() != '"') return std::nullopt;
      auto key = parseString();
      if (!key) return std::nullopt;
      skipSpace();
      if (atEnd() || peek() != ':') return std::nullopt;
      ++pos_;
      skipSpace();
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      object.members.push_back({std::move(*key), std::move(*value)});
      skipSpace();
      if (atEnd()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return std::nullopt;
      ++pos_;
      return JsonValue{std::move(object)};
    }
  }

  // Entered on '['. A trailing comma, as in [1,], fails because parseValue then meets ']' and
  // parseNumber rejects it.
  std::optional<JsonValue> parseArray(int depth) {
    ++pos_;
    JsonArray array;
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return JsonValue{std::move(array)};
    }
    for (;;) {
      skipSpace();
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
      skipSpace();
      if (atEnd()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return std::nullopt;
      ++pos_;
      return JsonValue{std::move(array)};
    }
  }

  std::optional<std::uint32_t> hex4() {
    // pos_ never exceeds the text size, so this subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      code <<= 4;
      // Each digit shifts the code left four bits; for example, "00e9" gives 0xE9.
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return code;
  }

  std::optional<std::string> parseString() {
    ++pos_;
    std::string out;
    for (;;) {
      if (atEnd()) return std::nullopt;
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        ++pos_;
        if (atEnd()) return std::nullopt;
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
            auto code = hex4();
            if (!code) return std::nullopt;
            if (*code >= 0xD800 && *code <= 0xDBFF) {
              // A high surrogate must be followed by an escaped low one.
              if (!literal("\\u")) return std::nullopt;
              auto low = hex4();
              if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
              *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
              return std::nullopt;
            }
            appendUtf8(out, *code);
            break;
          }
          default: return std::nullopt;
        }
        continue;
      }
      // Any other byte must begin a whole, valid UTF-8 sequence, which is then copied unchanged.
      std::size_t length = utf8SequenceLength(text_.substr(pos_));
      if (length == 0) return std::nullopt;
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  // Enforces the JSON number grammar: no leading '+' and no bare '.'. A leading zero ends the
  // integer part, so "01" stops after the 0 and the leftover 1 fails the enclosing parse.
  std::optional<JsonValue> parseNumber() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ > from;
    };
    if (!atEnd() && peek() == '-') ++pos_;
    if (atEnd()) return std::nullopt;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return std::nullopt;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return std::nullopt;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return std::nullopt;
    }
    std::string literal(text_.substr(start, pos_ - start));
    double value = std::strtod(literal.c_str(), nullptr);
    // An overflow such as 1e400 yields infinity and is rejected; an underflow to zero is accepted.
    if (!std::isfinite(value)) return std::nullopt;
    // The literal is kept so that exactUnsigned can read integers that a double cannot hold
    // exactly.
    return JsonValue{JsonNumber{value, std::move(literal)}};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void appendQuoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::uint64_t> JsonNumber::exactUnsigned() const {
  // A literal made only of digits is converted as an integer: "18446744073709551615" is exact,
  // while "18446744073709551616" sets ERANGE and yields null. Any sign, point or exponent takes
  // the double route instead.
  bool plainDigits = !literal.empty() && literal.find_first_not_of("0123456789") == std::string::npos;
  if (plainDigits) {
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(literal.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return static_cast<std::uint64_t>(parsed);
  }
  // 2^64 as a double: values from here on do not fit.
  constexpr double limit = 18446744073709551616.0;
  // On the double route, 1e3 gives 1000, while 1.5 or -2 give null; -0 passes both tests and gives
  // 0.
  if (value < 0 || value >= limit || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

const JsonValue* JsonObject::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

const std::string* JsonObject::string(std::string_view key) const {
  const JsonValue* v = find(key);
  return v ? v->string() : nullptr;
}

const bool* JsonObject::boolean(std::string_view key) const {
  const JsonValue* v = find(key);
  return v ? v->boolean() : nullptr;
}

const JsonNumber* JsonObject::number(std::string_view key) const {
  const JsonValue* v = find(key);
  return v ? v->number() : nullptr;
}

const JsonObject* JsonObject::object(std::string_view key) const {
  const JsonValue* v = find(key);
  return v ? v->object() : nullptr;
}

std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

std::expected<std::string, std::string> encodeJsonObject(
    const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Validity is checked before anything is written. The message shows the key only if the key
    // itself is valid; otherwise it shows "?".
    if (!isValidUtf8(key) || !isValidUtf8(value))
      return std::unexpected("The text of \"" + (isValidUtf8(key) ? key : std::string("?")) +
                             "\" is not valid UTF-8 and cannot be written as JSON.");
    // Only the opening brace leaves the size at 1, so a comma comes before every member after the
    // first.
    if (out.size() > 1) out += ',';
    appendQuoted(out, key);
    out += ':';
    appendQuoted(out, value);
  }
  out += '}';
  return out;
}

// Empty text is valid. Each step removes one whole sequence, so any bad byte ends the loop with
// false.
bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace app

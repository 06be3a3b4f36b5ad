#pragma once
// The app's own small JSON reader and writer: it reads whole documents into generic
// values (client.json, status.json, the engine's output) and writes the flat records
// of strings that the engine reads on standard input.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace app {

struct JsonValue;
struct JsonMember;

struct JsonNumber {
  double value = 0;
  std::string literal;  // the number as written
  // The number as an unsigned 64-bit integer, when it is exactly one.
  std::optional<std::uint64_t> exactUnsigned() const;
};

using JsonArray = std::vector<JsonValue>;

// Members in document order; a repeated key counts with its last value.
struct JsonObject {
  std::vector<JsonMember> members;

  const JsonValue* find(std::string_view key) const;
  // The member's value when it has the type asked for, else null.
  const std::string* string(std::string_view key) const;
  const bool* boolean(std::string_view key) const;
  const JsonNumber* number(std::string_view key) const;
  const JsonObject* object(std::string_view key) const;
};

struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> value;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  const JsonNumber* number() const { return std::get_if<JsonNumber>(&value); }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
  const JsonObject* object() const { return std::get_if<JsonObject>(&value); }
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Exactly one JSON document, with only JSON whitespace around it; absent when the text
// is not one (invalid UTF-8 included).
std::optional<JsonValue> parseJson(std::string_view text);

// One compact JSON object of string members, in the order given; fails with a
// description when a key or value is not valid UTF-8.
std::expected<std::string, std::string> encodeJsonObject(
    const std::vector<std::pair<std::string, std::string>>& members);

bool isValidUtf8(std::string_view text);

}  // namespace app

// The built-in leaf types of the record mapping: how each reads and writes, with the
// expectation its reading errors name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "model/json/mapping.h"
#include "model/json/cursor.h"
#include "model/json/emitter.h"
#include "model/core/text.h"

namespace model::json {

// Pairs of overloads read and write each built-in leaf type: the readers give the cursor the words
// that follow "expected" in its type and value errors, and the writers pass values to the emitter.
// Paths are read as strings and written only when their native text is UTF-8; otherwise the writer
// records a failure and writes null, so the output is still well-formed JSON.
bool read_json_value(Reader& r, std::string& out) { return r.read_string(out, "a string"); }

bool read_json_value(Reader& r, std::filesystem::path& out) {
  std::string text;
  if (!r.read_string(text, "path string")) return false;
  out = std::filesystem::path(std::move(text));
  return true;
}

bool read_json_value(Reader& r, bool& out) { return r.read_bool(out, "a boolean"); }

bool read_json_value(Reader& r, std::uint64_t& out) { return r.read_unsigned(out, UINT64_MAX, "u64"); }

bool read_json_value(Reader& r, std::uint32_t& out) {
  std::uint64_t v = 0;
  // The cursor bounds the value by UINT32_MAX, so the cast below never narrows a larger value;
  // 4294967296 is a data error instead.
  if (!r.read_unsigned(v, UINT32_MAX, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read_json_value(Reader& r, Value& out) { return r.read_value(out); }

void write_json_value(Writer& w, const std::string& value) { w.string(value); }

void write_json_value(Writer& w, const std::filesystem::path& value) {
  if (!is_utf8(value.native())) {
    w.fail("path contains invalid UTF-8 characters");
    w.null();
    return;
  }
  w.string(value.native());
}

void write_json_value(Writer& w, bool value) { w.boolean(value); }

void write_json_value(Writer& w, std::uint64_t value) { w.unsigned_number(value); }

void write_json_value(Writer& w, std::uint32_t value) { w.unsigned_number(value); }

void write_json_value(Writer& w, const Value& value) { w.value(value); }

}  // namespace model::json

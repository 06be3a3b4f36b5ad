#pragma once
// The generic reader: one `T` from JSON text, through the mapping of model/json/mapping.h.
// Records read by these rules: the object form with keys in any order, unknown keys skipped,
// a repeated key refused ("duplicate field `{}`"), a missing required key refused ("missing
// field `{}`"), a missing optional read as absent; or the array form, the fields in
// declaration order ("invalid length {}, expected {}" when it ends early).

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/json/mapping.h"
#include "model/json/cursor.h"

namespace model::json {

template <class T>
bool read_into(Reader& r, T& out);

// Reads `out` with `segment` (a key, or "[i]" of an array) on the reader's path, which names
// the member in an error.
template <class T>
bool read_at(Reader& r, std::string segment, T& out) {
  r.push_path(std::move(segment));
  if (!read_into(r, out)) return false;
  r.pop_path();
  return true;
}

// ---- Containers ---------------------------------------------------------------------------

template <class X>
bool read_optional(Reader& r, std::optional<X>& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind == Kind::null) {
    out.reset();
    return r.read_null();
  }
  return read_into(r, out.emplace());
}

template <class X>
bool read_sequence(Reader& r, std::vector<X>& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::array) return r.type_error("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  while (true) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return true;
    std::string segment = "[" + std::to_string(out.size()) + "]";
    if (!read_at(r, std::move(segment), out.emplace_back())) return false;
  }
}

template <class X>
bool read_map(Reader& r, std::map<std::string, X>& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::object) return r.type_error("a map");
  if (!r.begin_object()) return false;
  out.clear();
  std::string key;
  while (true) {
    bool more = false;
    if (!r.next_member(more, key)) return false;
    if (!more) return true;
    X item{};
    if (!read_at(r, key, item)) return false;
    out.insert_or_assign(key, std::move(item));  // a repeated key keeps the later value
  }
}

// ---- Records ------------------------------------------------------------------------------

// The expectation in a record's type and length errors: "struct {name}", "struct {name} with
// {fields} elements" (the array form), or "a tuple of size {fields}".
std::string record_expectation(std::string_view name, bool tuple, std::size_t fields, bool array_form);

template <class T>
std::string expectation(bool array_form) {
  return record_expectation(description<T>.name, description<T>.tuple, field_count<T>, array_form);
}

// One field of the array form. `ended` turns true at the closing bracket; the fields after
// it keep their defaults if they have one, else the array was too short.
template <class T, class F>
bool read_element(Reader& r, T& out, const F& field, std::size_t index, bool& ended) {
  if (!ended) {
    bool more = false;
    if (!r.next_element(more)) return false;
    ended = !more;
  }
  if (!ended) return read_at(r, "[" + std::to_string(index) + "]", out.*(field.member));
  if (field.options & defaulted) return true;
  return r.data_error("invalid length " + std::to_string(index) + ", expected " + expectation<T>(true));
}

template <class T>
bool read_elements(Reader& r, T& out) {
  if (!r.begin_array()) return false;
  bool ended = false;
  bool read = all_fields<T>(
      [&](const auto& field, std::size_t index) { return read_element(r, out, field, index, ended); });
  return read && (ended || r.end_array());
}

// The position of the field named `key`, or field_count<T> when `T` has none.
template <class T>
std::size_t field_index(std::string_view key) {
  std::size_t found = field_count<T>;
  all_fields<T>([&](const auto& field, std::size_t index) {
    if (field.key == key) found = index;
    return found == field_count<T>;
  });
  return found;
}

template <class T>
using FieldsSeen = std::array<bool, field_count<T>>;

// The value of the member `key`: skipped when `T` has no such field, refused when it came before.
template <class T>
bool read_member(Reader& r, T& out, const std::string& key, FieldsSeen<T>& seen) {
  std::size_t wanted = field_index<T>(key);
  if (wanted == field_count<T>) return r.skip_value();
  if (seen[wanted]) return r.data_error("duplicate field `" + key + "`");
  seen[wanted] = true;
  return all_fields<T>([&](const auto& field, std::size_t index) {
    return index != wanted || read_at(r, key, out.*(field.member));
  });
}

// After the closing brace: a field whose key never came keeps its default, reads as absent
// (optional) or is missing; the first missing field in declaration order is reported.
template <class T>
bool settle_absent(Reader& r, T& out, const FieldsSeen<T>& seen) {
  return all_fields<T>([&](const auto& field, std::size_t index) {
    if (seen[index] || (field.options & defaulted)) return true;
    auto& member = out.*(field.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
      member.reset();
      return true;
    } else {
      return r.data_error("missing field `" + std::string(field.key) + "`");
    }
  });
}

template <class T>
bool read_members(Reader& r, T& out) {
  if (!r.begin_object()) return false;
  FieldsSeen<T> seen{};
  std::string key;
  while (true) {
    bool more = false;
    if (!r.next_member(more, key)) return false;
    if (!more) return settle_absent(r, out, seen);
    if (!read_member(r, out, key, seen)) return false;
  }
}

template <class T>
bool read_record(Reader& r, T& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind == Kind::array) return read_elements(r, out);
  if (kind != Kind::object || description<T>.tuple) return r.type_error(expectation<T>(false));
  return read_members(r, out);
}

// ---- Any mapped type ------------------------------------------------------------------------

template <class T>
bool read_into(Reader& r, T& out) {
  if constexpr (Leaf<T>) {
    return read_json_value(r, out);
  } else if constexpr (is_optional<T>::value) {
    return read_optional(r, out);
  } else if constexpr (is_vector<T>::value) {
    return read_sequence(r, out);
  } else if constexpr (is_map<T>::value) {
    return read_map(r, out);
  } else {
    static_assert(Described<T>, "no JSON mapping for this type");
    return read_record(r, out);
  }
}

// Reads one `T` from the whole of `text`: one JSON value with only white space around it.
template <class T>
std::expected<T, ReadError> read(std::string_view text) {
  Reader r(text);
  T out{};
  if (!read_into(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

}  // namespace model::json

#pragma once
// What the generic reader and writer share: how a type maps to JSON. A type is one of
//   - a leaf: read and written by a pair of functions found by name,
//       bool read_json_value(json::Reader&, T&);        // false once the reader has an error
//       void write_json_value(json::Writer&, const T&);  // Writer::fail for a value it cannot write
//     declared below for the built-in field types, and in its own namespace for any other
//     (model::SocketAddress);
//   - a container: std::optional<X>, std::vector<X>, std::map<std::string, X>;
//   - a record, through its describe_json (model/json/describe.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/json/describe.h"
#include "model/json/value.h"

namespace model::json {

class Reader;
class Writer;

// ---- Built-in leaves (leaves.cc) --------------------------------------------------------

bool read_json_value(Reader& r, std::string& out);
bool read_json_value(Reader& r, std::filesystem::path& out);
bool read_json_value(Reader& r, bool& out);
bool read_json_value(Reader& r, std::uint64_t& out);
bool read_json_value(Reader& r, std::uint32_t& out);
bool read_json_value(Reader& r, Value& out);

void write_json_value(Writer& w, const std::string& value);
// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
void write_json_value(Writer& w, const std::filesystem::path& value);
void write_json_value(Writer& w, bool value);
void write_json_value(Writer& w, std::uint64_t value);
void write_json_value(Writer& w, std::uint32_t value);
void write_json_value(Writer& w, const Value& value);

// Judged by the reading function, whose reference parameter admits no conversion, so that
// a container or record is never taken for a leaf it converts to.
template <class T>
concept Leaf = requires(Reader& r, T& out) { read_json_value(r, out); };

// ---- Containers ---------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

// ---- Records ------------------------------------------------------------------------------

template <class T>
inline constexpr auto description = describe_json(static_cast<const T*>(nullptr));

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(description<T>.fields)>;

// Calls `step(field, index)` for each field of `T` in declaration order until one returns
// false; true when all did.
template <class T, class Step>
bool all_fields(Step&& step) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (step(std::get<I>(description<T>.fields), I) && ...);
  }(std::make_index_sequence<field_count<T>>());
}

}  // namespace model::json

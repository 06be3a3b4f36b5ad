#pragma once
// A generic JSON value: what the reader gives for a field of unknown shape, and what a
// record becomes as a value (json::to_value).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace model::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;  // keys in byte order at every level

struct Value {
  // Integers keep their sign class; every other number is a double.
  using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  Data data = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(std::uint64_t n) : data(n) {}
  Value(std::int64_t n) : data(n) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}
  bool operator==(const Value&) const = default;
};

}  // namespace model::json

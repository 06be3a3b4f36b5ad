#pragma once
// JSON for records, mapped field by field by one generic reader and one generic writer
// over a description of each record's fields.
//
// The reader is this project's own rather than a packaged library: its messages and their
// " at line L column C" positions reach users and HTTPS answers exactly as they stand, and
// the HTTPS layer needs to know whether a failure was malformed JSON (400) or a record of the
// wrong shape (422) and at which member it stopped. No packaged reader gives all three.
//
// A record makes itself readable and writable by declaring, in its own namespace:
//
//   constexpr auto describe_json(const Content*) {
//     using namespace model::json;
//     return record("Content", field("hash", &Content::hash), field("size", &Content::size),
//                   field("chunks", &Content::chunks));
//   }
//
// Field types: std::string, std::uint64_t, std::uint32_t, bool, std::filesystem::path,
// model::SocketAddress, json::Value, std::optional<X>, std::vector<X>,
// std::map<std::string, X> (byte order; a repeated key keeps the later value) and records.
// Fields declared `defaulted` keep their in-class default when their key (or, in the array
// form, their element) is absent; `omitted_when_absent` optional fields are left out by the
// writer instead of being written as null.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/error.h"
#include "model/socket_address.h"

namespace model::json {

// ---- Generic values -------------------------------------------------------------------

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

enum class Layout { compact, pretty };

// ---- Errors ---------------------------------------------------------------------------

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

// ---- Record descriptions --------------------------------------------------------------

enum FieldOption : unsigned {
  defaulted = 1,            // absent key or array element keeps the in-class default
  omitted_when_absent = 2,  // an absent optional is left out by the writer
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned options;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned options = 0) {
  return {key, member, options};
}

template <class... F>
struct RecordDescription {
  std::string_view name;
  bool tuple;  // array form only, "a tuple of size N"; written as an array
  std::tuple<F...> fields;
};

template <class... F>
constexpr RecordDescription<F...> record(std::string_view name, F... fields) {
  return {name, false, {fields...}};
}
template <class... F>
constexpr RecordDescription<F...> tuple_record(std::string_view name, F... fields) {
  return {name, true, {fields...}};
}

template <class T>
concept Described = requires { describe_json(static_cast<const T*>(nullptr)); };

// ---- Reader core (json_reader.cc) -----------------------------------------------------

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
  bool syntax_error(std::string_view message, std::size_t at);
  bool record_error(ErrorKind kind, std::string message, std::size_t at);
  void skip_space();
  bool parse_string(std::string& out);
  bool parse_number(Value& out);
  bool parse_literal(std::string_view word);
  bool skip_string();
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  bool first_ = true;      // no element or member yet in the innermost container
  bool skipping_ = false;  // inside the value of a key the record does not have
  int depth_ = 0;          // containers open
  std::vector<std::string> path_;
  std::optional<ReadError> error_;
};

// ---- Writer core (json_writer.cc) -----------------------------------------------------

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

bool is_utf8(std::string_view text);

// ---- Generic mapping --------------------------------------------------------------------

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

template <class T>
bool read_into(Reader& r, T& out);
template <class T>
void write_from(Writer& w, const T& value);

template <class T>
std::string record_expectation(bool array_form) {
  constexpr auto d = describe_json(static_cast<const T*>(nullptr));
  constexpr std::size_t n = std::tuple_size_v<decltype(d.fields)>;
  if (d.tuple) return "a tuple of size " + std::to_string(n);
  std::string text = "struct " + std::string(d.name);
  if (array_form) text += " with " + std::to_string(n) + " elements";
  return text;
}

template <class T>
bool read_record(Reader& r, T& out) {
  constexpr auto d = describe_json(static_cast<const T*>(nullptr));
  constexpr std::size_t n = std::tuple_size_v<decltype(d.fields)>;
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind == Kind::array) {
    if (!r.begin_array()) return false;
    std::size_t index = 0;
    bool ended = false, ok = true;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (!ok) return;
            if (!ended) {
              bool more = false;
              if (!r.next_element(more)) {
                ok = false;
                return;
              }
              ended = !more;
            }
            if (ended) {
              if (!(fd.options & defaulted)) {
                r.data_error("invalid length " + std::to_string(index) + ", expected " + record_expectation<T>(true));
                ok = false;
              }
            } else {
              r.push_path("[" + std::to_string(index) + "]");
              ok = read_into(r, out.*(fd.member));
              if (ok) r.pop_path();
            }
            ++index;
          };
          (one(f), ...);
        },
        d.fields);
    if (!ok) return false;
    return ended || r.end_array();
  }
  if (kind != Kind::object || d.tuple) return r.type_error(record_expectation<T>(false));
  if (!r.begin_object()) return false;
  bool seen[n] = {};
  std::string key;
  while (true) {
    bool more = false;
    if (!r.next_member(more, key)) return false;
    if (!more) break;
    bool matched = false, ok = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (!matched && fd.key == key) {
              matched = true;
              if (seen[index]) {
                ok = r.data_error("duplicate field `" + key + "`");
                return;
              }
              seen[index] = true;
              r.push_path(key);
              ok = read_into(r, out.*(fd.member));
              if (ok) r.pop_path();
            }
            ++index;
          };
          (one(f), ...);
        },
        d.fields);
    if (!ok) return false;
    if (!matched && !r.skip_value()) return false;
  }
  bool ok = true;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
          if (ok && !seen[index]) {
            if constexpr (is_optional<M>::value) {
              if (!(fd.options & defaulted)) (out.*(fd.member)).reset();
            } else {
              if (!(fd.options & defaulted)) ok = r.data_error("missing field `" + std::string(fd.key) + "`");
            }
          }
          ++index;
        };
        (one(f), ...);
      },
      d.fields);
  return ok;
}

template <class T>
bool read_into(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out, "a string");
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    std::string text;
    if (!r.read_string(text, "path string")) return false;
    out = std::filesystem::path(std::move(text));
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out, "a boolean");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.read_unsigned(out, UINT64_MAX, "u64");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    std::uint64_t v = 0;
    if (!r.read_unsigned(v, UINT32_MAX, "u32")) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  } else if constexpr (std::is_same_v<T, SocketAddress>) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::string) return r.type_error("socket address");
    std::string text;
    if (!r.read_string(text, "socket address")) return false;
    auto parsed = SocketAddress::parse(text);
    if (!parsed) return r.data_error("invalid socket address syntax");
    out = *parsed;
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return r.read_value(out);
  } else if constexpr (is_optional<T>::value) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind == Kind::null) {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return read_into(r, *out);
  } else if constexpr (is_vector<T>::value) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::array) return r.type_error("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    while (true) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (!more) return true;
      r.push_path("[" + std::to_string(out.size()) + "]");
      if (!read_into(r, out.emplace_back())) return false;
      r.pop_path();
    }
  } else if constexpr (is_map<T>::value) {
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
      typename T::mapped_type item{};
      r.push_path(key);
      if (!read_into(r, item)) return false;
      r.pop_path();
      out.insert_or_assign(key, std::move(item));
    }
  } else {
    static_assert(Described<T>, "no JSON mapping for this type");
    return read_record(r, out);
  }
}

template <class T>
void write_record(Writer& w, const T& value) {
  constexpr auto d = describe_json(static_cast<const T*>(nullptr));
  if (d.tuple) {
    w.begin_array();
    std::apply([&](const auto&... f) { ((w.element(), write_from(w, value.*(f.member))), ...); }, d.fields);
    w.end_array();
    return;
  }
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& member = value.*(fd.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if constexpr (is_optional<M>::value) {
            if ((fd.options & omitted_when_absent) && !member) return;
          }
          w.key(fd.key);
          write_from(w, member);
        };
        (one(f), ...);
      },
      d.fields);
  w.end_object();
}

template <class T>
void write_from(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    if (!is_utf8(value.native())) {
      w.fail("path contains invalid UTF-8 characters");
      w.null();
      return;
    }
    w.string(value.native());
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    w.unsigned_number(value);
  } else if constexpr (std::is_same_v<T, SocketAddress>) {
    w.string(value.to_string());
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (is_optional<T>::value) {
    if (value)
      write_from(w, *value);
    else
      w.null();
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : value) {
      w.element();
      write_from(w, item);
    }
    w.end_array();
  } else if constexpr (is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, item] : value) {
      w.key(k);
      write_from(w, item);
    }
    w.end_object();
  } else {
    static_assert(Described<T>, "no JSON mapping for this type");
    write_record(w, value);
  }
}

// ---- Entry points ---------------------------------------------------------------------------

// Reads one `T` from the whole of `text`: one JSON value with only white space around it.
template <class T>
std::expected<T, ReadError> read(std::string_view text) {
  Reader r(text);
  T out{};
  if (!read_into(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

// Writes `value`; fails only for a path that is not valid UTF-8, producing nothing.
template <class T>
Result<std::string> write(const T& value, Layout layout) {
  // Large records (manifests, states) are rewritten often at about the same size: start
  // from the last size seen for this type rather than growing the buffer step by step.
  static std::atomic<std::size_t> size_hint{0};
  std::string out;
  out.reserve(size_hint.load(std::memory_order_relaxed) + 64);
  Writer w(out, layout);
  write_from(w, value);
  if (w.error()) return fail(*w.error());
  size_hint.store(out.size() + out.size() / 8, std::memory_order_relaxed);
  return out;
}

// The record as a generic value, its object keys in byte order at every level.
template <class T>
Result<Value> to_value(const T& value) {
  auto text = VERROW_TRY(write(value, Layout::compact));
  auto parsed = read<Value>(text);
  if (!parsed) return fail(parsed.error().to_error());
  return std::move(*parsed);
}

}  // namespace model::json

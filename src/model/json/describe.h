#pragma once
// How a record describes its JSON form: all that a record's header needs. The generic
// reader and writer (model/json/json.h) map a record field by field over this description.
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
// json::Value and any other leaf type (model/json/mapping.h: model::SocketAddress is one),
// std::optional<X>, std::vector<X>, std::map<std::string, X> (byte order; a repeated key
// keeps the later value) and records.
// Fields declared `defaulted` keep their in-class default when their key (or, in the array
// form, their element) is absent; `omitted_when_absent` optional fields are left out by the
// writer instead of being written as null.

#include <string_view>
#include <tuple>

namespace model::json {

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

}  // namespace model::json

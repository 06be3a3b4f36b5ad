#pragma once
// The generic writer: JSON text from one `T`, through the mapping of model/json/mapping.h.
// Records are written as objects with their keys in declaration order (tuple records as
// arrays); an absent optional as null, or left out when its field is `omitted_when_absent`.

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/core/error.h"
#include "model/json/mapping.h"
#include "model/json/emitter.h"

namespace model::json {

template <class T>
void write_from(Writer& w, const T& value);

// ---- Containers ---------------------------------------------------------------------------

template <class X>
void write_optional(Writer& w, const std::optional<X>& value) {
  if (value)
    write_from(w, *value);
  else
    w.null();
}

template <class X>
void write_sequence(Writer& w, const std::vector<X>& items) {
  w.begin_array();
  for (const auto& item : items) {
    w.element();
    write_from(w, item);
  }
  w.end_array();
}

template <class X>
void write_map(Writer& w, const std::map<std::string, X>& items) {
  w.begin_object();
  for (const auto& [key, item] : items) {
    w.key(key);
    write_from(w, item);
  }
  w.end_object();
}

// ---- Records ------------------------------------------------------------------------------

template <class T, class F>
void write_member(Writer& w, const T& value, const F& field) {
  const auto& member = value.*(field.member);
  if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
    if ((field.options & omitted_when_absent) && !member) return;
  }
  w.key(field.key);
  write_from(w, member);
}

template <class T>
void write_record(Writer& w, const T& value) {
  if constexpr (description<T>.tuple) {
    w.begin_array();
    std::apply([&](const auto&... field) { ((w.element(), write_from(w, value.*(field.member))), ...); },
               description<T>.fields);
    w.end_array();
  } else {
    w.begin_object();
    std::apply([&](const auto&... field) { (write_member(w, value, field), ...); }, description<T>.fields);
    w.end_object();
  }
}

// ---- Any mapped type ------------------------------------------------------------------------

template <class T>
void write_from(Writer& w, const T& value) {
  if constexpr (Leaf<T>) {
    write_json_value(w, value);
  } else if constexpr (is_optional<T>::value) {
    write_optional(w, value);
  } else if constexpr (is_vector<T>::value) {
    write_sequence(w, value);
  } else if constexpr (is_map<T>::value) {
    write_map(w, value);
  } else {
    static_assert(Described<T>, "no JSON mapping for this type");
    write_record(w, value);
  }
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

}  // namespace model::json

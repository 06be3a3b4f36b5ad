#pragma once
// JSON for records, mapped field by field by one generic reader and one generic writer
// over a description of each record's fields. The entry points for callers that read or
// write records; a record's own header needs only model/json/describe.h.
//
//   model/json/describe.h       how a record describes its fields
//   model/json/mapping.h        how any type maps: leaves, containers, records
//   model/json/record_reader.h  the generic reader, json::read   (over the cursor, cursor.h)
//   model/json/record_writer.h  the generic writer, json::write  (over the emitter, emitter.h)

#include <utility>

#include "model/core/error.h"
#include "model/json/record_reader.h"
#include "model/json/record_writer.h"

namespace model::json {

// The record as a generic value, its object keys in byte order at every level.
template <class T>
Result<Value> to_value(const T& value) {
  auto text = VERROW_TRY(write(value, Layout::compact));
  auto parsed = read<Value>(text);
  if (!parsed) return fail(parsed.error().to_error());
  return std::move(*parsed);
}

}  // namespace model::json

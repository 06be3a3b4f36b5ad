#pragma once
// Records in tests: the JSON text of one and back, and the Content of some bytes.

#include <gtest/gtest.h>

#include <string>

#include "model/json/json.h"
#include "model/records.h"

namespace testing_support {

// JSON of a record, compact.
template <class T>
std::string json(const T& record) {
  return model::json::write(record, model::json::Layout::compact).value();
}

// The record in a JSON text; fails the test when it is none.
template <class T>
T parse(const std::string& text) {
  auto value = model::json::read<T>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : T{};
}

// The Content of `bytes` cut into chunks of the system's size.
model::Content content_of(const std::string& bytes);

}  // namespace testing_support

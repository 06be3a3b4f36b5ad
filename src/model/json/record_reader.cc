// The parts of the generic reader that need no type.

#include <string>
#include <string_view>

#include "model/json/record_reader.h"

namespace model::json {

std::string record_expectation(std::string_view name, bool tuple, std::size_t fields, bool array_form) {
  if (tuple) return "a tuple of size " + std::to_string(fields);
  std::string text = "struct " + std::string(name);
  if (array_form) text += " with " + std::to_string(fields) + " elements";
  return text;
}

}  // namespace model::json

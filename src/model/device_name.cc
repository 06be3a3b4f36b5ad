/*
 * Checks a device name byte by byte against a fixed ASCII set and a bound on its length.
 */
#include "model/device_name.h"

#include <algorithm>

namespace model {

bool is_device_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace model

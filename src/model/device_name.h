#pragma once
// The rule for device names, shared by the server (device-add, sign-in) and the client,
// which checks a name before it asks the server to sign in under it.

#include <string_view>

namespace model {

// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_device_name(std::string_view name);

}  // namespace model

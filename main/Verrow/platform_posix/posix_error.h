#pragma once
// Platform errors from system calls, described for the user.

#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"

namespace platform {

// "<what>: <the system's text for errnum>".
inline Error posixError(std::string_view what, int errnum) {
  return Error{std::string(what) + ": " + std::strerror(errnum)};
}

}  // namespace platform

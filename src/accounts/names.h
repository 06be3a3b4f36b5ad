#pragma once
// The rules for the names that people type: usernames and display names (device names are
// the model's, model/device_name.h).

#include <string>
#include <string_view>

#include "model/core/error.h"

namespace accounts {

// `text` without Unicode White_Space at either end. Bytes that are not valid UTF-8 count as
// not white space.
std::string_view trim_white_space(std::string_view text);

// The normalised username: trimmed, ASCII letters lowercased, then 2 to 48 bytes of a-z,
// 0-9, "-" and "_". Error "username must be 2–48 letters, numbers, hyphens or underscores".
model::Result<std::string> username(std::string_view text);

// The display name as stored: trimmed, then 1 to 128 bytes with no control character
// (U+0000-U+001F, U+007F-U+009F). Error "invalid display name".
model::Result<std::string> display_name(std::string_view text);

}  // namespace accounts

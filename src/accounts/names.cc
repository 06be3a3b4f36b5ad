/*
 * Normalises and checks the names people type. trim_white_space walks code points from both ends
 * with ICU's UTF-8 macros and returns a view into the caller's text, so the result must not
 * outlive that text. username and display_name both trim first and then apply their own
 * byte-length and character rules.
 */
#include "accounts/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "model/core/text.h"

namespace accounts {

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT gives a negative code point for a malformed sequence, which stops the trim, so such
    // bytes are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(start, end - start);
}

model::Result<std::string> username(std::string_view text) {
  std::string name(trim_white_space(text));
  // The length is counted in bytes after trimming. Any byte outside a-z, 0-9, - and _ after
  // lowering makes the name invalid.
  bool valid = name.size() >= 2 && name.size() <= 48;
  for (char& c : name) {
    c = model::ascii_lower(c);
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!valid) return model::fail("username must be 2\u201348 letters, numbers, hyphens or underscores");
  return name;
}

model::Result<std::string> display_name(std::string_view text) {
  std::string_view name = trim_white_space(text);
  if (name.empty() || name.size() > 128 || model::has_control_character(name)) return model::fail("invalid display name");
  return std::string(name);
}

}  // namespace accounts

/*
 * Makes version-4 UUIDs from secure random bytes and reads four UUID text forms. Each form is
 * brought to 32 lowercase digits before hyphenate inserts the four hyphens.
 */
#include "model/core/uuid.h"

#include <array>
#include <cstdint>

#include "model/core/hash.h"
#include "model/core/random.h"
#include "model/core/text.h"

namespace model {

namespace {

// Offsets of the hyphens in the 36-character form.
constexpr std::array<std::size_t, 4> hyphen_at = {8, 13, 18, 23};

std::string random_uuid_digits() {
  std::array<std::uint8_t, 16> bytes;
  secure_random_or_abort(bytes);
  // Byte 6's high nibble becomes 4, so the first digit after the second hyphen always reads '4'.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits of byte 8 become 10, so the first digit after the third hyphen is 8, 9, a or
  // b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 1 (RFC 4122)
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hyphenate(std::string_view digits) {
  std::string out(digits);
  // Inserting in ascending order works because each offset already counts the hyphens before it:
  // 13 is 12 digits plus the first hyphen.
  for (std::size_t at : hyphen_at) out.insert(at, 1, '-');
  return out;
}

// The 32 digits of the plain form, lowercased, or nullopt.
std::optional<std::string> simple_digits(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::string digits;
  for (char c : text) {
    if (hex_digit_value(c) < 0) return std::nullopt;
    digits += ascii_lower(c);
  }
  return digits;
}

// The 32 digits of the hyphenated form, lowercased, or nullopt.
std::optional<std::string> hyphenated_digits(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  std::size_t next_hyphen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // next_hyphen walks hyphen_at in step with i, so only offsets 8, 13, 18 and 23 must be '-',
    // and a '-' anywhere else fails as a non-digit.
    if (next_hyphen < hyphen_at.size() && i == hyphen_at[next_hyphen]) {
      if (text[i] != '-') return std::nullopt;
      ++next_hyphen;
    } else if (hex_digit_value(text[i]) >= 0) {
      digits += ascii_lower(text[i]);
    } else {
      return std::nullopt;
    }
  }
  return digits;
}

}  // namespace

std::string new_uuid() { return hyphenate(random_uuid_digits()); }

std::string new_uuid_simple() { return random_uuid_digits(); }

std::optional<std::string> parse_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  std::optional<std::string> digits;
  if (text.size() == 32) {
    digits = simple_digits(text);
  } else if (text.size() == 36) {
    digits = hyphenated_digits(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    digits = hyphenated_digits(text.substr(1, 36));
  } else if (text.starts_with(urn)) {
    digits = hyphenated_digits(text.substr(urn.size()));
  }
  if (!digits) return std::nullopt;
  return hyphenate(*digits);
}

}  // namespace model

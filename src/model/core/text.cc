/*
 * Byte-level ASCII case mapping, hex and percent decoding, digest and control-character tests, and
 * a strict UTF-8 decoder that is_utf8 runs one sequence at a time.
 */
#include "model/core/text.h"

#include <algorithm>
#include <cstdint>

namespace model {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Length is compared first, which std::equal needs because it reads b only as far as a's length.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two bytes after the '%': "%4" at the end and "%zz" are copied as they are, while "%41"
    // becomes 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool is_digest_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(at);
  std::size_t length;
  std::uint32_t least;
  std::uint32_t code_point;
  if (c < 0x80) return 1;
  // C0 and C1 are never valid lead bytes because they could only start overlong two-byte forms,
  // and F5 and above would exceed U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, least = 0x80, code_point = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, least = 0x800, code_point = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, least = 0x10000, code_point = c & 0x07;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut short never reads past the
  // end.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(at + k);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C = 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // The least value for the length rejects overlong forms (E0 80 80 decodes to 0, below 0x800); F4
  // 90 80 80 decodes to 0x110000, above the limit; surrogates are refused.
  if (code_point < least || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace model

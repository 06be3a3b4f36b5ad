#pragma once
// Byte-level text checks and conversions shared by the parsers and validators, and one cut
// at character boundaries (Unicode's rules, through ICU). None of them depends on the locale: "ASCII" means the bytes 0x00-0x7F, and every byte outside the
// named range passes through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace model {

// 'A'-'Z' as 'a'-'z'; any other byte as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// 'a'-'z' as 'A'-'Z'; any other byte as it is.
std::string ascii_upper(std::string_view text);

// Equal once both are ASCII-lowercased: same length, and byte for byte equal except for
// ASCII letters that differ only in case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Every byte below 0x80.
bool is_ascii(std::string_view text);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
int hex_digit_value(char c);

// Each "%" followed by two hexadecimal digits as the byte they spell; every other byte,
// a "%" that starts no such escape included, as it is. Never fails.
std::string percent_decode(std::string_view text);

// Exactly 64 characters of 0-9 and a-f: the written form of a SHA-256 digest, and so of a
// content hash and a chunk id. Capital letters do not pass.
bool is_digest_hex(std::string_view text);

// Whether `text` holds a control character: U+0000-U+001F, U+007F, or U+0080-U+009F
// (UTF-8 C2 80 to C2 9F). In UTF-8 C2 is always a lead byte, so the pair cannot match
// inside another character; the test is on bytes and works on text that is not UTF-8.
bool has_control_character(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `text[at]` (`at` within
// `text`), or 0 when none starts there: overlong forms, surrogates, code points above
// U+10FFFF and sequences cut short by the end of `text` are not well-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Whether all of `text` is well-formed UTF-8 (the empty text is).
bool is_utf8(std::string_view text);

// The longest start of the UTF-8 text `text` that is at most `bytes` bytes long and ends
// between two user-perceived characters (grapheme clusters: a letter and its combining
// marks, an emoji sequence), so that no character is split. Text that is not UTF-8 is cut
// at the last code point boundary that fits instead.
std::string_view cut_to_characters(std::string_view text, std::size_t bytes);

// The first `count` code points (Unicode scalar values) of `text`, or all of it when it has
// fewer; a byte that starts no well-formed sequence counts as one (cut_to_characters.cc).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace model

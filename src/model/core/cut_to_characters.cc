#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

#include "model/core/text.h"

namespace model {

namespace {

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// The longest start of `text` that ends at a code point boundary and holds at most `bytes`
// bytes and at most `count` code points.
std::string_view cut_to_code_points(std::string_view text, std::size_t bytes, std::size_t count = unbounded) {
  std::size_t end = 0;
  for (std::size_t at = 0, seen = 0; at < text.size() && seen < count; ++seen) {
    std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) length = 1;  // a stray byte counts as one character of its own
    if (at + length > bytes) break;
    at += length;
    end = at;
  }
  return text.substr(0, end);
}

}  // namespace

std::string_view first_code_points(std::string_view text, std::size_t count) {
  return cut_to_code_points(text, unbounded, count);
}

std::string_view cut_to_characters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  if (!is_utf8(text)) return cut_to_code_points(text, bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (U_FAILURE(status)) return cut_to_code_points(text, bytes);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status), &ubrk_close);
  if (U_FAILURE(status)) return cut_to_code_points(text, bytes);
  ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return cut_to_code_points(text, bytes);
  // Offsets of a UTF-8 UText are byte offsets. Walked from the start: asked for the boundary
  // before an offset inside a character, ICU first moves the offset to that character's
  // start and so answers one character short.
  std::size_t end = 0;
  for (int32_t at = ubrk_first(breaks.get()); at != UBRK_DONE && static_cast<std::size_t>(at) <= bytes;
       at = ubrk_next(breaks.get()))
    end = static_cast<std::size_t>(at);
  return text.substr(0, end);
}

}  // namespace model

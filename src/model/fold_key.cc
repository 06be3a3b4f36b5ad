// The fold key of model/paths.h.

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

#include "model/core/fatal.h"
#include "model/paths.h"
#include "model/core/text.h"

namespace model {

namespace {

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  if (U_SUCCESS(status))
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
  // Only a missing data file or memory exhaustion gets here; no key could be right then.
  if (U_FAILURE(status)) fatal(std::string("Unicode normalisation failed: ") + u_errorName(status));
  return out;
}

// The full lowercase mapping of one code point. A string of one code point gives the
// case mapping no context to look at (so a capital sigma is never final), and the root
// locale applies no language rules.
void append_full_lower(std::string& out, UChar32 code_point) {
  UChar source[U16_MAX_LENGTH];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, code_point);
  UChar lowered[16];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lowered_length = u_strToLower(lowered, 16, source, source_length, "", &status);
  if (U_FAILURE(status)) fatal(std::string("Unicode case mapping failed: ") + u_errorName(status));
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 c;
    U16_NEXT(lowered, i, lowered_length, c);
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
  }
}

}  // namespace

std::string fold_key(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  std::string normalised = nfc(text);
  const char* bytes = normalised.data();
  auto length = static_cast<int32_t>(normalised.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      out.append(bytes + start, static_cast<std::size_t>(i - start));  // not UTF-8: kept as it is
    else if (c < 0x80)
      out += ascii_lower(static_cast<char>(c));
    else
      append_full_lower(out, c);
  }
  return out;
}

}  // namespace model

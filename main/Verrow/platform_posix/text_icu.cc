// User-perceived characters and canonical equivalence over ICU.

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

#include "platform.h"

namespace platform {

namespace {

// The text as UTF-16, invalid bytes replaced by U+FFFD; `substituted` tells whether any were.
icu::UnicodeString utf16(std::string_view text, bool* substituted = nullptr) {
  // Counts the UTF-16 units first: with a null buffer and zero capacity, ICU only reports the
  // needed length and sets a buffer-overflow error, which is why `status` is reset before the real
  // conversion.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  int32_t substitutions = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  icu::UnicodeString result;
  status = U_ZERO_ERROR;
  // Writable storage for exactly `length` units; `releaseBuffer` then sets the real length, and 0
  // on failure, so a failed conversion gives an empty string.
  UChar* buffer = result.getBuffer(length);
  u_strFromUTF8WithSub(buffer, length, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       &substitutions, &status);
  result.releaseBuffer(U_SUCCESS(status) ? length : 0);
  // For example, "a\xFFb" comes back as "a", U+FFFD, "b" with one substitution.
  if (substituted) *substituted = substitutions > 0;
  return result;
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
  icu::UnicodeString unicode = utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<std::string> clusters;
  // A failed iterator gives an empty list, the same as an empty text.
  if (U_FAILURE(status)) return clusters;
  breaks->setText(unicode);
  int32_t start = breaks->first();
  // Each pair of neighbouring boundaries is one cluster; `next()` returns DONE after the last
  // boundary, so an empty text gives no clusters.
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    std::string cluster;
    unicode.tempSubStringBetween(start, end).toUTF8String(cluster);
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::string prefix;
  auto clusters = graphemeClusters(text);
  // Counting clusters keeps the prefix from splitting a multi-byte sequence or a combining mark; a
  // count past the end returns every cluster, re-encoded as UTF-8.
  for (std::size_t i = 0; i < clusters.size() && i < count; ++i) prefix += clusters[i];
  return prefix;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Identical bytes are equal here, before the substitution check below, even when they are not
  // valid UTF-8.
  if (a == b) return true;
  bool aSubstituted = false, bSubstituted = false;
  icu::UnicodeString ua = utf16(a, &aSubstituted), ub = utf16(b, &bSubstituted);
  // Different bytes that are not both valid UTF-8 are different texts.
  if (aSubstituted || bSubstituted) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  // Both texts are compared in NFC: U+00E9 and "e" + U+0301 both become U+00E9; the shared
  // `status` makes a failure in either call answer false.
  icu::UnicodeString na = nfc->normalize(ua, status);
  icu::UnicodeString nb = nfc->normalize(ub, status);
  return U_SUCCESS(status) && na == nb;
}

}  // namespace platform

/*
 * Turns the host part of a URL into its serialized text. parse_url_host sends bracketed input
 * through ipv6_pieces and serialize_ipv6, and gives hosts of non-special schemes to
 * parse_opaque_host. For special schemes it percent-decodes the host, converts it with
 * domain_to_ascii, and reparses it with parse_ipv4 when its last label looks numeric. Plain ASCII
 * domains are only lowercased; any other domain, or one with an "xn--" label, goes through one ICU
 * UTS #46 converter that is opened on first use and kept for the life of the process.
 */
#include "model/net/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/core/text.h"

namespace model {

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length 17 keeps the leading NUL in the view.
  constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains also refuse every C0 control, '%' and DEL, so a '%' left in the decoded domain is
  // refused.
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Empty pieces are kept: "" gives one empty part and "a." gives "a" and "", so the result is never
// empty and back() is always valid.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// ---- IPv4 -----------------------------------------------------------------------------

// Values above 2^32 all fail the same way, so accumulation stops growing there.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 33;

// One part: decimal, "0x"/"0X" hexadecimal or "0" octal; "0x" alone is zero.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A prefix counts only with at least two characters, so "0" stays decimal zero, and "0x" leaves
  // no digits and yields zero.
  if (part.size() >= 2 && (part.starts_with("0x") || part.starts_with("0X"))) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part.front() == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_digit_value(c);
    // Each digit must be below the radix: "08" fails as octal and "1a" fails as decimal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Clamping at 2^33 keeps value * 16 + 15 within 64 bits however long the part is; any clamped
    // value is too large for every address.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), ipv4_number_cap);
  }
  return value;
}

// Whether the host is meant as an IPv4 address: its last label (a final empty one
// aside) is all digits or a valid IPv4 number.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // A trailing dot's empty label is ignored, but a domain that is only one empty label gives
  // false.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // An all-digit label counts even when too large, so "1.99999999999" fails in parse_ipv4 instead
  // of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  // Every part but the last is one byte; the last fills the remaining bytes.
  std::uint64_t address = numbers.back();
  // With n parts the last must be below 2^(8*(5-n)): a single part may use all 32 bits, and for
  // "1.2.3" the last must be under 65536.
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// ---- IPv6 -----------------------------------------------------------------------------

using Ipv6Pieces = std::array<std::uint16_t, 8>;

std::optional<Ipv6Pieces> ipv6_pieces(std::string_view input) {
  Ipv6Pieces address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // Returns -1 past the end, so each character test below also checks for the end of input.
  auto c = [&]() -> int { return at < input.size() ? static_cast<unsigned char>(input[at]) : -1; };

  if (c() == ':') {
    // A leading colon must be "::"; piece and compress both become 1.
    if (at + 1 >= input.size() || input[at + 1] != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      // A colon at the start of a piece follows one already consumed, so it makes a "::"; a second
      // "::" fails.
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece has at most four hex digits; a fifth fails below as an unexpected character.
    while (length < 4 && c() != -1 && hex_digit_value(static_cast<char>(c())) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(c())));
      ++at;
      ++length;
    }
    if (c() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // Rewinds so the digits just read are reread as the first decimal IPv4 number.
      at -= length;
      int numbers_seen = 0;
      while (c() != -1) {
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return std::nullopt;
          ++at;
        }
        if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) return std::nullopt;
        std::optional<unsigned> number;
        while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
          unsigned digit = static_cast<unsigned>(c() - '0');
          if (!number) number = digit;
          else if (*number == 0) return std::nullopt;  // no leading zeros
          else number = *number * 10 + digit;
          if (*number > 255) return std::nullopt;
          ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      // Exactly four numbers are required, and they must end the input.
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the end of the input is refused.
      if (c() == -1) return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after "::" to the end.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lowercase hexadecimal pieces, the first longest run of two or more zero pieces as "::".
std::string serialize_ipv6(const Ipv6Pieces& address) {
  std::optional<std::size_t> compress;
  // Only a run longer than best replaces it, so a single zero piece is never compressed and the
  // first of equal runs wins.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run; the flag clears at the first nonzero piece.
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The previous piece already wrote its ':', so only position 0 needs both colons:
      // 1,0,0,0,0,0,0,2 gives "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char digits[4];
    // A 16-bit value has at most four hex digits, so the buffer is large enough; to_chars writes
    // lowercase digits without leading zeros.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, address[i], 16);
    out.append(digits, end);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Domains and opaque hosts ---------------------------------------------------------

bool has_punycode_label(std::string_view domain) {
  for (std::string_view label : split_dots(domain))
    if (label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--"))
      return true;
  return false;
}

struct CloseIdna {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as URLs use it: nontransitional, bidi and joiner rules checked,
// hyphen placement and DNS lengths not.
Result<std::string> uts46_to_ascii(std::string_view domain) {
  // Opened once and shared by all calls; if opening fails, the null is kept and every call fails
  // at the check below.
  static const std::unique_ptr<UIDNA, CloseIdna> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return std::unique_ptr<UIDNA, CloseIdna>(U_SUCCESS(status) ? opened : nullptr);
  }();
  // These error bits are tolerated; any other reported error rejects the domain.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!idna) return fail("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // ICU returns the needed length on overflow, so the retry has room.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail("invalid international domain name");
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  // Pure ASCII without Punycode labels is only lowercased, without ICU.
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    ascii = ascii_lower(domain);
  } else {
    ascii = VERROW_TRY(uts46_to_ascii(domain));
  }
  if (ascii.empty()) return fail("invalid international domain name");
  // The check runs on the converted text, whichever branch produced it.
  for (char c : ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("forbidden host code point");
  return ascii;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    // '%' is not forbidden here, so existing escapes pass through unchanged.
    if (is_forbidden_host_code_point(byte)) return fail("forbidden host code point");
    // Other controls, DEL and every non-ASCII byte are percent-encoded in uppercase hex: byte 0xC3
    // becomes "%C3".
    if (byte < 0x20 || byte > 0x7e) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> parse_url_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    // Brackets are stripped; "[]" leaves empty input, which fails for lacking eight pieces.
    std::optional<Ipv6Pieces> address = ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  // Decoding comes first, so "%41" is lowercased and checked as the letter it encodes.
  std::string ascii = VERROW_TRY(domain_to_ascii(percent_decode(input)));
  // A numeric-looking last label makes the host an IPv4 address or an error, never a domain.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace model

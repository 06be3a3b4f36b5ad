#pragma once
// The host parser of the WHATWG URL Standard, for the URL reader (model/net/url.h).

#include <string>
#include <string_view>

#include "model/core/error.h"

namespace model {

// Reads `input` (the text between the authority's end of credentials and its port) and
// returns the serialized host: "[v6]" for a bracketed IPv6 address (compressed,
// lowercase), dotted decimal for an IPv4 address in any of the accepted forms (decimal,
// 0x hexadecimal, 0 octal, fewer than four parts), an ASCII domain otherwise, or for a
// URL of a non-special scheme (`special` false) its percent-encoded opaque host.
// `input` is not empty when `special`. Errors: "invalid IPv6 address", "invalid IPv4
// address", "invalid international domain name", "forbidden host code point".
Result<std::string> parse_url_host(std::string_view input, bool special);

}  // namespace model

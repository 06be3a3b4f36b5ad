#pragma once
// A reader of absolute URLs by the basic URL parser of the WHATWG URL Standard (no base
// URL, no state override). Special schemes (http, https, ws, wss, ftp, file) are read
// in full; other schemes get their opaque hosts and paths, as the standard reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/core/error.h"

namespace model {

struct Url {
  std::string scheme;  // lowercase, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialized host: an ASCII domain, dotted-decimal IPv4, "[v6]", an opaque host, or ""
  // (a file URL without host); absent when the URL has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
  std::string path;  // serialized: "/a/b" with dot segments resolved, or an opaque path
  std::optional<std::string> query;  // without "?"; present, maybe empty, once "?" appears
  std::optional<std::string> fragment;  // without "#"; likewise for "#"
};

// Reads `text` after trimming C0 controls and spaces at both ends and dropping tabs and
// newlines; a backslash counts as "/" in special URLs. Errors: "relative URL without a
// base", "empty host", "invalid port number", "port number out of range" and those of
// the host parser (model/net/url_host.h).
Result<Url> parse_url(std::string_view text);

}  // namespace model

#include "model/net/endpoint.h"

#include <arpa/inet.h>

#include <string>

#include "model/net/url.h"

namespace model {

namespace {

constexpr std::uint16_t https_port = 443;

// The host as a numeric address in its standard text form (dotted decimal, or IPv6
// without brackets).
Result<SocketAddress> numeric_address(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  SocketAddress address;
  if (inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) return address;
  return fail("use the server's numeric LAN address", Error("invalid IPv6 address syntax"));
}

}  // namespace

Result<SocketAddress> validate_endpoint(std::string_view text) {
  Url url = VERROW_TRY(parse_url(text));
  if (url.scheme != "https" || !url.username.empty() || !url.password.empty() || url.path != "/" || url.query ||
      url.fragment)
    return fail("server must be an HTTPS origin");
  // An https URL always has one; the check keeps the rule independent of the parser.
  if (!url.host) return fail("missing host");
  SocketAddress address = VERROW_TRY(numeric_address(*url.host));
  if (!is_private(address)) return fail("only private LAN addresses are accepted");
  address.port = url.port.value_or(https_port);
  return address;
}

}  // namespace model

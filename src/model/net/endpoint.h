#pragma once
// The server address of an invitation or profile, accepted only as an HTTPS origin on a
// numeric private-LAN address: nothing in the system connects to a host name or a
// public address.

#include <string_view>

#include "model/core/error.h"
#include "model/net/socket_address.h"

namespace model {

// Reads `text` as a URL (model/net/url.h; its error is returned when it is none), then
// requires, in this order: scheme "https" without user name or password, path "/" and
// no query or fragment, even empty ("server must be an HTTPS origin"); a host ("missing
// host"); a numeric IPv4 or IPv6 host ("use the server's numeric LAN address", the IPv6
// reader's error as its cause); an address in 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16, ::1, fc00::/7 or fe80::/10 ("only private LAN addresses are accepted").
// Returns the address with the URL's port, 443 when it has none.
Result<SocketAddress> validate_endpoint(std::string_view text);

}  // namespace model

/*
 * Converts IPv4 and IPv6 socket addresses between their 16-byte form and text with inet_pton and
 * inet_ntop, and finds private ranges by testing the raw bytes; the v6 flag picks the address
 * family for every conversion.
 */
#include "model/net/socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace model {

std::string SocketAddress::host() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string SocketAddress::to_string() const {
  std::string text = v6 ? "[" + host() + "]" : host();
  return text + ":" + std::to_string(port);
}

bool is_private(const SocketAddress& address) {
  const auto& b = address.bytes;
  // 172.16/12 means the second byte's top four bits are 0001, that is 16 to 31: 172.31 passes (31
  // & 0xf0 = 16), 172.32 fails.
  if (!address.v6)
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168);
  // ::1 is the only loopback: bytes 0 to 14 are zero and byte 15 is one.
  bool loopback = b[15] == 1;
  for (std::size_t i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // Brackets mark IPv6 and must be followed at once by ":", so "[::1]" without a port is
    // refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(value);
  std::string host_text(host);
  if (inet_pton(out.v6 ? AF_INET6 : AF_INET, host_text.c_str(), out.bytes.data()) != 1) return std::nullopt;
  return out;
}

}  // namespace model

/*
 * Decides privacy from the address's raw bytes by fixed prefixes, one set for IPv4 and one for
 * IPv6.
 */
#include "server/private_address.h"

#include <algorithm>

namespace server {

bool is_private(const model::SocketAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) {
    // Masking with 0xF0 keeps 172.16 to 172.31: 31 is 0x1F and masks to 0x10, while 32 masks to
    // 0x20.
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168);
  }
  bool loopback = std::all_of(b.begin(), b.end() - 1, [](auto x) { return x == 0; }) && b[15] == 1;
  // Clearing the low bit of the first byte matches fc00::/7; the top two bits of the second byte
  // equal to 10 make fe80::/10.
  return loopback || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace server

#pragma once

#include "model/socket_address.h"

namespace server {

// Whether the server may listen on the address's IP: IPv4 10.0.0.0/8, 127.0.0.0/8,
// 169.254.0.0/16, 172.16.0.0/12, 192.168.0.0/16; IPv6 ::1, fc00::/7, fe80::/10. The
// unspecified addresses and IPv4 mapped into IPv6 are not private. The port is not looked at.
bool is_private(const model::SocketAddress& address);

}  // namespace server

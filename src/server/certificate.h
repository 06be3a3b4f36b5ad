#pragma once
// The server's self-signed TLS certificate. Clients pin it whole as their only trusted root,
// so it is made once and never replaced; its validity runs from 1975 to 4096.

#include <string>

#include "model/core/error.h"
#include "model/net/socket_address.h"

namespace server {

struct SelfSigned {
  std::string certificate_pem;
  std::string key_pem;  // unencrypted PKCS #8
};

// A new ECDSA P-256 key and an X.509 v3 certificate over it, signed with ECDSA-SHA256,
// subject and issuer CN = the listen IP, and exactly one subject alternative name: that IP.
// An error carries the TLS library's message.
model::Result<SelfSigned> make_certificate(const model::SocketAddress& listen);

}  // namespace server

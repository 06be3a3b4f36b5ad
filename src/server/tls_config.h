#pragma once
// The TLS server configuration of the HTTPS service, built from PEM texts: TLS 1.3 and
// TLS 1.2, no client certificates, ALPN offering "h2" then "http/1.1".

#include <memory>
#include <string_view>

#include "model/core/error.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace server {

struct TlsContextFree {
  void operator()(ssl_ctx_st* context) const;
};
using TlsContext = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

// `certificate_pem`: every certificate in it, in order, is the chain (leaf first);
// `key_pem` must hold exactly one private key. Fails with "failed to parse PEM" (a broken
// PEM block), "failed to parse certificate", "The private key file contained no keys",
// "The private key file containsed multiple keys (it must only contain one)", or the TLS
// library's error when it refuses the certificate or key.
model::Result<TlsContext> tls_server_context(std::string_view certificate_pem, std::string_view key_pem);

}  // namespace server

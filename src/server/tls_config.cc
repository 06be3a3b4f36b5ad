/*
 * Builds an OpenSSL server context from PEM texts. The text is split into labelled DER blocks, and
 * the CERTIFICATE blocks are decoded in order as the chain. Exactly one private-key block is
 * required. The context then gets its version range, cipher list, options, mode and ALPN callback,
 * and finally the chain and key, which are checked against each other. The RAII deleters free
 * every OpenSSL object on each early return. tls_error reads and then empties the library's error
 * queue.
 */
#include "server/tls_config.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace server {
namespace {

// label is the text after "-----BEGIN "; der is the block's decoded bytes.
struct PemBlock {
  std::string label;
  std::string der;
};

// These deleters let each early return free the OpenSSL objects made so far.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The TLS library's most recent error as text, or `fallback` when it recorded none.
model::Error tls_error(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  // The queue is cleared so that a later failure never reports this one's leftover error.
  ERR_clear_error();
  if (code == 0) return model::Error(fallback);
  char text[256];
  // ERR_error_string_n truncates to fit the 256-byte buffer, terminator included.
  ERR_error_string_n(code, text, sizeof text);
  return model::Error(text);
}

// Every PEM block of the text, in order; text outside blocks is ignored.
model::Result<std::vector<PemBlock>> pem_blocks(std::string_view text) {
  // The memory BIO reads `text` in place, so `text` must stay alive while the BIO does; here both
  // end with the function.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return model::fail(tls_error("failed to parse PEM"));
  std::vector<PemBlock> blocks;
  // Clearing first means the error examined after a failed read comes from this parse alone.
  ERR_clear_error();
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio allocates name, header and data on success; they are freed after their contents
    // are copied.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      unsigned long code = ERR_peek_last_error();
      ERR_clear_error();
      // Running out of "-----BEGIN" lines is the normal end.
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) return blocks;
      // Any other failure, such as bad base64 inside a block, fails the whole text.
      return model::fail("failed to parse PEM");
    }
    // The header, which holds any PEM encryption fields, is discarded.
    blocks.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

bool is_private_key(const std::string& label) {
  // A block labelled "ENCRYPTED PRIVATE KEY" matches none of these, so a file holding only that
  // reports no keys.
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// Chooses by the server's order: "h2" when the client offers it, then "http/1.1". A
// client that offers neither goes on without ALPN.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
  // The list is in ALPN wire form, each name preceded by its length; sizeof - 1 drops the string
  // literal's trailing NUL.
  static const unsigned char ours[] = "\x02h2\x08http/1.1";
  unsigned char* chosen = nullptr;
  // SSL_select_next_proto walks the server's list in order and picks the first name the client
  // also offers.
  if (SSL_select_next_proto(&chosen, out_length, ours, sizeof ours - 1, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Defined here so that the header needs no OpenSSL include.
void TlsContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

model::Result<TlsContext> tls_server_context(std::string_view certificate_pem, std::string_view key_pem) {
  std::vector<std::unique_ptr<X509, X509Free>> chain;
  // Blocks with other labels are skipped; an empty chain installs no certificate below.
  for (const PemBlock& block : VERROW_TRY(pem_blocks(certificate_pem))) {
    if (block.label != "CERTIFICATE") continue;
    auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(block.der.size())));
    // d2i_X509 advances p; a certificate that leaves trailing bytes in its block is refused as
    // well.
    if (!certificate || p != reinterpret_cast<const unsigned char*>(block.der.data()) + block.der.size()) {
      ERR_clear_error();
      return model::fail("failed to parse certificate");
    }
    chain.push_back(std::move(certificate));
  }

  std::vector<PemBlock> keys;
  for (PemBlock& block : VERROW_TRY(pem_blocks(key_pem)))
    if (is_private_key(block.label)) keys.push_back(std::move(block));
  if (keys.empty()) return model::fail("The private key file contained no keys");
  if (keys.size() > 1) return model::fail("The private key file containsed multiple keys (it must only contain one)");
  // Decoded from DER: an encrypted key fails here instead of asking for a passphrase.
  auto* p = reinterpret_cast<const unsigned char*>(keys.front().der.data());
  // d2i_AutoPrivateKey works out the key type from the DER itself.
  std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keys.front().der.size())));
  if (!key) return model::fail(tls_error("failed to parse private key"));

  // From here on `context` owns the SSL_CTX, so every failure below frees it.
  TlsContext context(SSL_CTX_new(TLS_server_method()));
  if (!context) return model::fail(tls_error("cannot create the TLS configuration"));
  SSL_CTX* ctx = context.get();
  // TLS 1.2 suites limited to forward-secret AEAD ones, which HTTP/2 requires.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") != 1)
    return model::fail(tls_error("cannot configure TLS versions"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // A connection with nothing in flight holds no record buffers: many quiet connections
  // cost little.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // The server asks for no client certificate.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, select_protocol, nullptr);

  if (!chain.empty()) {
    // The first certificate is the leaf; the rest go on as extra chain certificates.
    if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) return model::fail(tls_error("certificate refused"));
    for (std::size_t i = 1; i < chain.size(); ++i)
      if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return model::fail(tls_error("certificate refused"));
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return model::fail(tls_error("private key refused"));
  // Compares the key with the installed leaf certificate.
  if (SSL_CTX_check_private_key(ctx) != 1) return model::fail(tls_error("private key does not match the certificate"));
  return context;
}

}  // namespace server

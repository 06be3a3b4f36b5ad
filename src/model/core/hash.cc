/*
 * Hashes with OpenSSL's EVP SHA-256 through a Sha256 object that owns one context, and formats the
 * digest bytes as lowercase hex; hash() is update and then finish in one call.
 */
#include "model/core/hash.h"

#include <openssl/evp.h>

#include "model/core/fatal.h"

namespace model {

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High nibble first: the byte 0x3c gives '3' and then 'c'.
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

std::string hash(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

namespace {

[[noreturn]] void unavailable() { fatal("SHA-256 is unavailable in the crypto library"); }

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) unavailable();
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) unavailable();
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) unavailable();
  // EVP reports the digest length, 32 bytes for SHA-256, so the result has 64 characters.
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace model

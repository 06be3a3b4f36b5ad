#pragma once
// SHA-256 in lowercase hexadecimal: the identity of files and chunks and the stored
// form of device tokens.

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace model {

// Two lowercase hexadecimal characters per byte, high nibble first.
std::string to_hex(std::string_view bytes);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string hash(std::string_view bytes);

// SHA-256 fed piece by piece; the result equals `hash` of all pieces joined.
// Not thread-safe; movable, not copyable. Aborts the process (model::fatal) when OpenSSL
// cannot run SHA-256, which happens only without memory for its context or on a broken
// installation, so that every hashing caller is spared an error it could not handle.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal characters. Call once; the object takes
  // no further updates afterwards.
  std::string finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace model

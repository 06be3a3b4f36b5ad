/*
 * Hashes and checks passwords with Argon2id, storing the PHC encoded string, which carries the
 * variant, parameters, salt and hash. password_hash checks the length, draws a fresh 16-byte salt,
 * encodes into a buffer sized by argon2_encodedlen, and trims the result at the library's NUL.
 * verify_password takes its parameters from the stored string, so hashes made with other costs, or
 * with the i and d variants, still verify.
 */
#include "accounts/password.h"

#include <argon2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "model/core/random.h"

namespace accounts {

namespace {

// The costs of each new hash are 19456 KiB of memory, 2 passes and 1 lane. Stored hashes keep
// their own costs, since verification reads them from the string.
constexpr std::uint32_t memory_kib = 19456;
constexpr std::uint32_t passes = 2;
constexpr std::uint32_t lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t output_bytes = 32;

// The Argon2 variant that a PHC string names by its prefix; nullopt for any other prefix.
std::optional<argon2_type> variant_of(std::string_view phc) {
  // The closing $ of each prefix keeps "$argon2i$" from matching an argon2id string.
  static constexpr std::pair<std::string_view, argon2_type> prefixes[] = {
      {"$argon2id$", Argon2_id}, {"$argon2i$", Argon2_i}, {"$argon2d$", Argon2_d}};
  for (auto [prefix, type] : prefixes)
    if (phc.starts_with(prefix)) return type;
  return std::nullopt;
}

}  // namespace

model::Result<std::string> password_hash(std::string_view password) {
  if (password.size() < shortest_password || password.size() > longest_password)
    return model::fail("password must be 12\u20131024 bytes");

  std::array<std::uint8_t, salt_bytes> salt{};
  if (!model::secure_random(salt)) return model::fail("salt generation failed");

  // argon2_encodedlen counts the terminating NUL.
  std::string encoded(argon2_encodedlen(passes, memory_kib, lanes, salt_bytes, output_bytes, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(passes, memory_kib, lanes, password.data(), password.size(), salt.data(),
                                 salt.size(), output_bytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return model::fail("password hashing failed", model::Error(argon2_error_message(rc)));
  // The buffer is cut back to the text actually written, dropping the NUL and any spare bytes.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

bool verify_password(std::string_view password, std::string_view phc) {
  auto type = variant_of(phc);
  // The library reads a NUL-terminated string; an embedded NUL would cut it short.
  if (!type || phc.find('\0') != std::string_view::npos) return false;
  // The copy gives the library a NUL-terminated string.
  std::string encoded(phc);
  return argon2_verify(encoded.c_str(), password.data(), password.size(), *type) == ARGON2_OK;
}

}  // namespace accounts

#pragma once
// Bytes from the process's cryptographically secure generator (OpenSSL's, seeded by
// the operating system): tokens, salts, UUIDs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace model {

// Fills `out` with secure random bytes. Thread-safe. Throws std::runtime_error when the
// generator cannot deliver (an unseeded or broken system source); there is no weaker
// fallback.
void secure_random(std::span<std::uint8_t> out);

// `bytes` secure random bytes as 2 * `bytes` lowercase hexadecimal characters.
std::string random_hex(std::size_t bytes);

}  // namespace model

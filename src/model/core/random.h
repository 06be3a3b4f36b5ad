#pragma once
// Bytes from the process's cryptographically secure generator (OpenSSL's, seeded by
// the operating system): tokens, salts, UUIDs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/core/error.h"

namespace model {

// Fills `out` with secure random bytes. Thread-safe; there is no weaker fallback.
// Errors: "the secure random generator failed" when the generator cannot deliver (an
// unseeded or broken system source).
Status secure_random(std::span<std::uint8_t> out);

// Fills `out` like secure_random, aborting the process (model::fatal) when the generator
// fails: the ids and tokens drawn here have no safe substitute, and the generator fails only
// when the system's random source is unusable, which none of their many callers could mend.
void secure_random_or_abort(std::span<std::uint8_t> out);

// `bytes` secure random bytes as 2 * `bytes` lowercase hexadecimal characters. Aborts like
// secure_random_or_abort.
std::string random_hex(std::size_t bytes);

}  // namespace model

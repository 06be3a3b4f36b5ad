#pragma once
// Argon2 password hashes in the standard PHC string form: new ones are Argon2id, stored
// ones of any Argon2 variant verify.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/core/error.h"

namespace accounts {

// The lengths of a password, in bytes. Longer ones are refused before any hashing, at
// sign-in and at the password check too: Argon2id's cost grows with its input.
inline constexpr std::size_t shortest_password = 12;
inline constexpr std::size_t longest_password = 1024;

// A new hash of `password` (12 to 1024 bytes, nothing else checked): Argon2id v19,
// m=19456 KiB, t=2, p=1, a fresh 16-byte salt and a 32-byte output, as a PHC string.
// Errors: "password must be 12–1024 bytes", "salt generation failed", "password hashing
// failed". Slow and memory-hard on purpose; the message never carries the password.
model::Result<std::string> password_hash(std::string_view password);

// Whether `password` matches the PHC string `phc`, computed with the Argon2 variant
// ($argon2id$, $argon2i$ or $argon2d$), version, parameters and salt that `phc` names.
// A string that does not parse, or names another algorithm, counts as a mismatch.
bool verify_password(std::string_view password, std::string_view phc);

}  // namespace accounts

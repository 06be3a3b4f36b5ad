#pragma once
// Version-4 UUIDs from the secure random generator, and the reader of the usual UUID
// text forms.

#include <optional>
#include <string>
#include <string_view>

namespace model {

// A new random (version 4, variant 1) UUID, hyphenated 8-4-4-4-12 in lowercase:
// 36 characters. Aborts like `secure_random_or_abort` when the generator fails.
std::string new_uuid();

// A new random UUID as 32 lowercase hexadecimal digits without hyphens.
std::string new_uuid_simple();

// Reads a UUID of any version written as 32 hexadecimal digits, hyphenated 8-4-4-4-12,
// hyphenated in braces, or hyphenated after "urn:uuid:"; digits in either case.
// Returns it hyphenated in lowercase, or nullopt when the text is none of these forms.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace model

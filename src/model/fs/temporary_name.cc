/*
 * Makes temporary names from a fixed prefix plus a new UUID, and recognizes only names that are
 * that prefix followed by a lowercase version-4 UUID in text form.
 */
#include "model/core/uuid.h"
#include "model/fs/files.h"

namespace model {

std::string temporary_name() { return std::string(temp_prefix) + new_uuid(); }

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(temp_prefix)) return false;
  std::string_view uuid = name.substr(temp_prefix.size());
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    // Of the 36 characters, positions 8, 13, 18 and 23 must be hyphens; the rest must be lowercase
    // hex digits.
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // The version digit and the variant digit of a version-4 UUID.
  return uuid[14] == '4' && (uuid[19] == '8' || uuid[19] == '9' || uuid[19] == 'a' || uuid[19] == 'b');
}

}  // namespace model

/*
 * Turns a hex chunk id into the 32-byte key VerifiedChunks stores, each pair of digits becoming
 * one byte with the first digit high.
 */
#include "server/verified_chunks.h"

namespace server {
namespace {

unsigned char nibble(char digit) {
  return static_cast<unsigned char>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
}

}  // namespace

VerifiedChunks::Key VerifiedChunks::key(std::string_view id) {
  Key key{};
  for (std::size_t i = 0; i < key.size() && 2 * i + 1 < id.size(); ++i)
    key[i] = static_cast<unsigned char>(nibble(id[2 * i]) << 4 | nibble(id[2 * i + 1]));
  return key;
}

}  // namespace server

/*
 * Draws secure bytes from OpenSSL's RAND_bytes in pieces sized for its int count, with variants
 * that return a Status, abort, or yield hex.
 */
#include "model/core/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "model/core/fatal.h"
#include "model/core/hash.h"

namespace model {

Status secure_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count.
  while (!out.empty()) {
    // A request above INT_MAX bytes is filled over several calls; a failure midway leaves the
    // earlier pieces written.
    std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) return fail("the secure random generator failed");
    out = out.subspan(piece);
  }
  return {};
}

void secure_random_or_abort(std::span<std::uint8_t> out) {
  if (auto drawn = secure_random(out); !drawn) fatal(drawn.error().message());
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  secure_random_or_abort(buffer);
  return to_hex(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

}  // namespace model

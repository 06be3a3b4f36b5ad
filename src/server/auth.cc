#include "server/auth.h"

#include <openssl/crypto.h>

#include "model/core/hash.h"

namespace server {
namespace {

bool is_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// Equal lengths are compared over every byte: how long it takes tells nothing about
// where a guessed hash first differs from a stored one.
bool same_digest(std::string_view stored, std::string_view computed) {
  if (stored.size() != computed.size()) return false;
  return CRYPTO_memcmp(stored.data(), computed.data(), stored.size()) == 0;
}

}  // namespace

std::string_view bearer_token(const Headers& headers) {
  constexpr std::string_view scheme = "Bearer ";
  auto value = headers.find("authorization");
  if (!value || !is_header_text(*value) || !value->starts_with(scheme)) return {};
  return value->substr(scheme.size());
}

std::expected<Caller, ApiError> auth(const Headers& headers, const Store& store) {
  // The empty token is hashed and walked too, so a missing header costs what a wrong one does.
  const std::string digest = model::hash(bearer_token(headers));
  const std::string* device = nullptr;
  for (const auto& [id, stored] : store.config.devices) {
    if (same_digest(stored, digest)) {
      device = &id;
      break;
    }
  }
  if (device == nullptr) return std::unexpected(ApiError{401, "Device is not authorised"});

  auto link = store.config.device_accounts.find(*device);
  if (link == store.config.device_accounts.end() || !store.config.accounts.contains(link->second) ||
      !store.stores.contains(link->second))
    return std::unexpected(ApiError{401, "Device account is unavailable"});
  return Caller{.device = *device, .account = link->second};
}

}  // namespace server

#pragma once
// The chunks of one account whose bytes were last seen to match their id: stored by this
// process, or read and hashed since it started.

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace server {

// Kept in memory only, under the store mutex, so that a chunk HEAD hashes each stored
// chunk at most once per process; a chunk damaged on disk after that is found by the next
// commit that names it, or by a HEAD after a restart. Ids are 64 lowercase hex digits
// (model::is_digest_hex), held as their 32 bytes.
class VerifiedChunks {
 public:
  bool contains(std::string_view id) const { return ids_.contains(key(id)); }
  void insert(std::string_view id) { ids_.insert(key(id)); }
  void erase(std::string_view id) { ids_.erase(key(id)); }

 private:
  using Key = std::array<unsigned char, 32>;
  struct Spread {
    // The bytes of a SHA-256 are spread evenly already.
    std::size_t operator()(const Key& key) const {
      std::size_t value = 0;
      std::memcpy(&value, key.data(), sizeof value);
      return value;
    }
  };
  static Key key(std::string_view id);

  std::unordered_set<Key, Spread> ids_;
};

}  // namespace server

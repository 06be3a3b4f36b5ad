/*
 * Builds the three status.json records, each stamped with the caller's Unix time, and turns a
 * recovery note into a generic JSON value.
 */
#include "client/records.h"

#include "model/json/json.h"

namespace client {

SyncStatus syncing_status(std::uint64_t time) {
  // The message ends in one ellipsis character, U+2026, not three dots.
  return {.state = "syncing", .message = "Checking for changes\u2026", .updated_at = time};
}

SyncStatus synced_status(std::uint64_t time) {
  return {.state = "synced", .message = "Up to date", .updated_at = time};
}

SyncStatus waiting_status(const model::Error& failure, std::uint64_t time) {
  return {.state = "waiting", .message = "Waiting / needs attention: " + failure.message(), .updated_at = time};
}

model::Result<model::json::Value> recovery_note(const RecoveryInfo& info) { return model::json::to_value(info); }

}  // namespace client

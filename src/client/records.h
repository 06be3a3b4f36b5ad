#pragma once
// The sync client's own records: the config file, the folder's state (state.json), its
// status for the menu-bar app (status.json), the note beside a recovery copy (info.json)
// and the credentials that `login` and `relogin` read from standard input.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "model/core/error.h"
#include "model/json/describe.h"
#include "model/json/value.h"
#include "model/records.h"

namespace client {

// The config file of a paired folder.
struct ClientConfig {
  model::Invitation invitation;
  std::filesystem::path folder;  // canonical absolute sync folder
  std::uint64_t interval_seconds = 5;
  bool operator==(const ClientConfig&) const = default;
};
constexpr auto describe_json(const ClientConfig*) {
  using namespace model::json;
  return record("ClientConfig", field("invitation", &ClientConfig::invitation),
                field("folder", &ClientConfig::folder), field("interval_seconds", &ClientConfig::interval_seconds));
}

// One replacement of a local file by a downloaded version, recorded before the file is
// touched so that a crash leaves something to finish or drop.
struct Pending {
  std::string path;                                // relative path of the local file
  std::optional<model::Content> expected;          // what the file must still hold; absent: must not exist
  model::Entry target;                             // the entry to install; no content: remove the file
  std::optional<std::filesystem::path> staged;     // verified download in .verrow/downloads; absent for a deletion
  bool operator==(const Pending&) const = default;
};
constexpr auto describe_json(const Pending*) {
  using namespace model::json;
  return record("Pending", field("path", &Pending::path), field("expected", &Pending::expected),
                field("target", &Pending::target), field("staged", &Pending::staged));
}

// The content of state.json: what this folder last agreed with the server.
struct LocalState {
  std::string store_id;                        // equals the invitation's store_id
  std::map<std::string, model::Entry> files;   // base entry of every path, deletions included
  std::optional<Pending> pending;              // at most one unfinished replacement
  bool operator==(const LocalState&) const = default;
};
constexpr auto describe_json(const LocalState*) {
  using namespace model::json;
  return record("LocalState", field("store_id", &LocalState::store_id), field("files", &LocalState::files),
                field("pending", &LocalState::pending));
}

// The content of status.json. Written only; the menu-bar app reads it.
struct SyncStatus {
  std::string state;     // "syncing", "synced" or "waiting"
  std::string message;   // one line for people
  std::uint64_t updated_at = 0;  // Unix seconds of the write
  bool operator==(const SyncStatus&) const = default;
};
constexpr auto describe_json(const SyncStatus*) {
  using namespace model::json;
  return record("SyncStatus", field("state", &SyncStatus::state), field("message", &SyncStatus::message),
                field("updated_at", &SyncStatus::updated_at));
}

// The three statuses, stamped with `time` (Unix seconds).
SyncStatus syncing_status(std::uint64_t time);
SyncStatus synced_status(std::uint64_t time);
// "Waiting / needs attention: " and the failed pass's own message; its causes are left
// out, so the one line stays short (they go to the log line instead).
SyncStatus waiting_status(const model::Error& failure, std::uint64_t time);

// The note info.json beside a recovery copy, for the user; read back only to tell whether a
// replacement tried again has its copy already.
struct RecoveryInfo {
  std::string path;        // relative path of the local file that was copied
  model::Content content;  // its content
  std::uint64_t time = 0;  // Unix seconds when the note is written
  bool operator==(const RecoveryInfo&) const = default;
};
constexpr auto describe_json(const RecoveryInfo*) {
  using namespace model::json;
  return record("RecoveryInfo", field("path", &RecoveryInfo::path), field("content", &RecoveryInfo::content),
                field("time", &RecoveryInfo::time));
}

// The note as it is written: a generic object whose keys are in byte order at every
// level ("content" {"chunks", "hash", "size"}, then "path", then "time").
model::Result<model::json::Value> recovery_note(const RecoveryInfo& info);

// The standard-input record of `login` and `relogin`. Holds a password in plain text;
// the engine never writes one.
struct Credentials {
  std::string username;
  std::string password;
  std::string device;  // the device name this Mac asks for
  bool operator==(const Credentials&) const = default;
};
constexpr auto describe_json(const Credentials*) {
  using namespace model::json;
  return record("Credentials", field("username", &Credentials::username),
                field("password", &Credentials::password), field("device", &Credentials::device));
}

}  // namespace client

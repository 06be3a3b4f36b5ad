#pragma once
// The records shared by the server and the client. Their JSON form is at once the wire
// format, the file format and the output format.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json/describe.h"

namespace model {

// Every file is cut into blocks of this size; the last may be shorter.
inline constexpr std::uint64_t chunk_size = 4'194'304;

struct Content {
  std::string hash;  // SHA-256 of the whole file, lowercase hex
  std::uint64_t size = 0;
  std::vector<std::string> chunks;  // SHA-256 of each block, lowercase hex
  bool operator==(const Content&) const = default;
};
constexpr auto describe_json(const Content*) {
  using namespace json;
  return record("Content", field("hash", &Content::hash), field("size", &Content::size),
                field("chunks", &Content::chunks));
}

// One version of one path; no content means deleted at this revision.
struct Entry {
  std::uint64_t revision = 0;
  std::optional<Content> content;
  std::string device;
  std::uint64_t time = 0;
  bool operator==(const Entry&) const = default;
};
constexpr auto describe_json(const Entry*) {
  using namespace json;
  return record("Entry", field("revision", &Entry::revision), field("content", &Entry::content),
                field("device", &Entry::device), field("time", &Entry::time));
}

struct Manifest {
  std::uint32_t protocol = 1;
  std::string store_id;
  std::uint64_t revision = 0;
  std::map<std::string, Entry> files;  // every path ever committed, deletions included
  bool operator==(const Manifest&) const = default;
};
constexpr auto describe_json(const Manifest*) {
  using namespace json;
  return record("Manifest", field("protocol", &Manifest::protocol), field("store_id", &Manifest::store_id),
                field("revision", &Manifest::revision), field("files", &Manifest::files));
}

// Body of POST /v1/commit. No `expected`: the client's manifest had no entry for the path.
struct Commit {
  std::string path;
  std::optional<std::uint64_t> expected;
  std::optional<Content> content;  // absent: delete the path
  bool operator==(const Commit&) const = default;
};
constexpr auto describe_json(const Commit*) {
  using namespace json;
  return record("Commit", field("path", &Commit::path), field("expected", &Commit::expected),
                field("content", &Commit::content));
}

struct AccountInfo {
  std::string id;
  std::string username;
  std::string display_name;
  bool admin = false;
  bool password_set = false;
  bool operator==(const AccountInfo&) const = default;
};
constexpr auto describe_json(const AccountInfo*) {
  using namespace json;
  return record("AccountInfo", field("id", &AccountInfo::id), field("username", &AccountInfo::username),
                field("display_name", &AccountInfo::display_name), field("admin", &AccountInfo::admin),
                field("password_set", &AccountInfo::password_set));
}

// The credentials of one device. Holds the device token in plain text.
struct Invitation {
  std::optional<std::string> server_id;
  std::optional<AccountInfo> account;
  std::uint32_t protocol = 1;
  std::string server;       // "https://" + the server's listen address
  std::string certificate;  // PEM, the only certificate trusted for this server
  std::string device;
  std::string token;
  std::string store_id;
  bool operator==(const Invitation&) const = default;
};
constexpr auto describe_json(const Invitation*) {
  using namespace json;
  return record("Invitation", field("server_id", &Invitation::server_id, defaulted | omitted_when_absent),
                field("account", &Invitation::account, defaulted | omitted_when_absent),
                field("protocol", &Invitation::protocol), field("server", &Invitation::server),
                field("certificate", &Invitation::certificate), field("device", &Invitation::device),
                field("token", &Invitation::token), field("store_id", &Invitation::store_id));
}

// One history file: [relative path, Entry].
struct HistoryRecord {
  std::string path;
  Entry entry;
  bool operator==(const HistoryRecord&) const = default;
};
constexpr auto describe_json(const HistoryRecord*) {
  using namespace json;
  return tuple_record("HistoryRecord", field("path", &HistoryRecord::path), field("entry", &HistoryRecord::entry));
}

}  // namespace model

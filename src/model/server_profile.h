#pragma once
// The server profile file: what a user needs to sign in on a new Mac. Written by the server
// (server-profile) and by a client (export-profile); read by login. Holds no credentials.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "model/core/error.h"
#include "model/json/describe.h"

namespace model {

struct ServerProfile {
  std::uint32_t protocol = 1;
  std::string server;       // "https://" + the server's listen address
  std::string certificate;  // the server's certificate.pem, as read
  std::string server_id;    // the server's store id
  bool operator==(const ServerProfile&) const = default;
};
constexpr auto describe_json(const ServerProfile*) {
  using namespace json;
  return record("ServerProfile", field("protocol", &ServerProfile::protocol),
                field("server", &ServerProfile::server), field("certificate", &ServerProfile::certificate),
                field("server_id", &ServerProfile::server_id));
}

// Writes the profile that `make` gives to the new file `output` (pretty JSON, mode 0600):
// the one step of `server-profile` and `export-profile`, which differ only in where the
// profile comes from. Errors, in this order: "output already exists" when anything is at
// `output` (links followed), before `make` runs; the error of `make`; that of the write.
Status export_server_profile(const std::filesystem::path& output, const std::function<Result<ServerProfile>()>& make);

}  // namespace model

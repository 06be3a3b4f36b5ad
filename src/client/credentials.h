#pragma once
// What a Mac signs in with: read from standard input of `login` and `relogin`, never
// written by the engine. The values go unchanged into the sign-in request.

#include <string>

#include "model/json.h"

namespace client {

struct Credentials {
  std::string username;  // as typed; the server normalises it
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

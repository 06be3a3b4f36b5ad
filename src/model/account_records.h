#pragma once
// The account records that travel between the server and its clients: the server profile
// file and the bodies of sign-in, account creation and password change. They live here
// rather than in `accounts` because the client builds and reads them too.

#include <cstdint>
#include <string>

#include "model/json.h"

namespace model {

// The server profile file: what a user needs to sign in on a new Mac. Holds no credentials.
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

// Body of POST /v1/login. `username` as typed; the server normalises it.
struct Login {
  std::string server_id;
  std::string username;
  std::string password;
  std::string device;
  bool operator==(const Login&) const = default;
};
constexpr auto describe_json(const Login*) {
  using namespace json;
  return record("Login", field("server_id", &Login::server_id), field("username", &Login::username),
                field("password", &Login::password), field("device", &Login::device));
}

// Body of POST /v1/admin/accounts and standard input of account-add; every field as typed.
struct NewAccount {
  std::string username;
  std::string display_name;
  std::string password;
  bool operator==(const NewAccount&) const = default;
};
constexpr auto describe_json(const NewAccount*) {
  using namespace json;
  return record("NewAccount", field("username", &NewAccount::username),
                field("display_name", &NewAccount::display_name), field("password", &NewAccount::password));
}

// Body of POST /v1/account/password. `username` is the one the account is to have afterwards.
struct ChangePassword {
  std::string username;
  std::string current_password;
  std::string password;
  bool operator==(const ChangePassword&) const = default;
};
constexpr auto describe_json(const ChangePassword*) {
  using namespace json;
  return record("ChangePassword", field("username", &ChangePassword::username),
                field("current_password", &ChangePassword::current_password),
                field("password", &ChangePassword::password));
}

}  // namespace model

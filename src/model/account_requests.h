#pragma once
// Account requests that travel from a client to the server; NewAccount and ChangePassword
// also come from standard input of the command line. Values are as typed; the server
// applies its rules to them.

#include <string>

#include "model/json/describe.h"

namespace model {

// Body of account creation; standard input of `account-add` and `account-create`.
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

// Body of POST /v1/login. The server normalises `username` and derives the device id from
// `device`.
struct Login {
  std::string server_id;  // the server id the client expects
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

// Body of the password change; standard input of `account-password`. `username` is the
// one the account is to have afterwards (it may be the current one).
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

#pragma once
// Account requests that travel from a client to the server and also come from standard
// input of the command line. Values are as typed; the server applies its rules to them.

#include <string>

#include "model/json.h"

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

}  // namespace model

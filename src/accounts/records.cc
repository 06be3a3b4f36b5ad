#include "accounts/records.h"

namespace accounts {

model::AccountInfo Account::info() const {
  return {.id = id,
          .username = username,
          .display_name = display_name,
          .admin = admin,
          .password_set = password_hash.has_value()};
}

}  // namespace accounts

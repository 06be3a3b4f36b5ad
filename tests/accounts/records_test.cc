// JSON forms of the server configuration and the account records.

#include "accounts/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "model/account_requests.h"
#include "model/json/json.h"
#include "model/server_profile.h"

namespace {

using model::json::Layout;

// Parses text as T and returns "ok" on success or the parser's message on failure, so each case
// compares one string either way.
template <class T>
std::string read_error(std::string_view text) {
  auto r = model::json::read<T>(text);
  return r ? "ok" : r.error().message;
}

// The legacy form with only its four keys.
const char* const legacy_four_keys = R"({"protocol":1,"listen":"192.168.1.20:8443","store_id":"s","devices":{}})";

// Absent keys take their defaults (account_schema 0, empty maps), and writing emits all seven keys
// in declaration order.
TEST(ServerConfigJson, AbsentKeysTakeDefaultsAndAreWrittenBack) {
  auto config = model::json::read<accounts::ServerConfig>(legacy_four_keys);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->protocol, 1u);
  EXPECT_EQ(config->listen.to_string(), "192.168.1.20:8443");
  EXPECT_EQ(config->account_schema, 0u);
  EXPECT_TRUE(config->accounts.empty());
  EXPECT_TRUE(config->device_accounts.empty());
  EXPECT_EQ(*model::json::write(*config, Layout::pretty),
            "{\n"
            "  \"protocol\": 1,\n"
            "  \"listen\": \"192.168.1.20:8443\",\n"
            "  \"store_id\": \"s\",\n"
            "  \"devices\": {},\n"
            "  \"account_schema\": 0,\n"
            "  \"accounts\": {},\n"
            "  \"device_accounts\": {}\n"
            "}");

  // The array form may stop after `devices`, and the rest default as in the object form.
  auto short_array = model::json::read<accounts::ServerConfig>(R"([2,"[fd00::1]:8443","s",{}])");
  ASSERT_TRUE(short_array) << short_array.error().message;
  EXPECT_EQ(short_array->protocol, 2u);
  EXPECT_EQ(short_array->account_schema, 0u);
  EXPECT_EQ(short_array->listen.to_string(), "[fd00::1]:8443");
  // Array elements fill fields by position in declaration order, so a fifth element sets
  // account_schema.
  auto five = model::json::read<accounts::ServerConfig>(R"([2,"10.0.0.1:1","s",{},1])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->account_schema, 1u);
}

// Input key order does not matter, and unknown keys at any depth ("unknown", "extra") are dropped.
// Output follows declaration order, with map keys in byte order, so "B" (0x42) comes before "a"
// (0x61).
TEST(ServerConfigJson, WrittenInDeclarationOrderWithMapsInByteOrder) {
  const char* shuffled = R"({
    "device_accounts": {"b": "owner", "B": "owner", "a": "owner"},
    "accounts": {"owner": {"admin": true, "password_hash": null, "display_name": "Owner",
                           "username": "owner", "id": "owner", "extra": 1}},
    "account_schema": 1, "unknown": [1, {"x": 2}],
    "devices": {"b": "h2", "B": "h1", "a": "h3"},
    "store_id": "s", "listen": "127.0.0.1:9", "protocol": 2})";
  auto config = model::json::read<accounts::ServerConfig>(shuffled);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(*model::json::write(*config, Layout::compact),
            R"({"protocol":2,"listen":"127.0.0.1:9","store_id":"s","devices":{"B":"h1","a":"h3","b":"h2"},)"
            R"("account_schema":1,"accounts":{"owner":{"id":"owner","username":"owner","display_name":"Owner",)"
            R"("password_hash":null,"admin":true}},"device_accounts":{"B":"owner","a":"owner","b":"owner"}})");
}

// Each message names what was expected and the line and column where reading stopped. The array
// form needs all 7 fields. listen must be an IP literal with a port, so "localhost:80" is refused.
// account_schema is a u32, so 4294967296 (2^32) is out of range.
TEST(ServerConfigJson, Refusals) {
  struct Case {
    const char* label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"not an object", "5", "invalid type: integer `5`, expected struct ServerConfig at line 1 column 1"},
      {"array too short", R"([1,"127.0.0.1:1","s"])",
       "invalid length 3, expected struct ServerConfig with 7 elements at line 1 column 21"},
      {"devices twice", R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{},"devices":{}})",
       "duplicate field `devices` at line 1 column 75"},
      {"store_id missing", R"({"protocol":1,"listen":"127.0.0.1:1","devices":{}})",
       "missing field `store_id` at line 1 column 50"},
      {"listen without port", R"({"protocol":1,"listen":"127.0.0.1","store_id":"s","devices":{}})",
       "invalid socket address syntax at line 1 column 34"},
      {"listen with a host name", R"({"protocol":1,"listen":"localhost:80","store_id":"s","devices":{}})",
       "invalid socket address syntax at line 1 column 37"},
      {"listen not a string", R"({"protocol":1,"listen":80,"store_id":"s","devices":{}})",
       "invalid type: integer `80`, expected socket address at line 1 column 25"},
      {"account_schema beyond u32", R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{},"account_schema":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 92"},
      {"device hash not a string", R"({"protocol":1,"listen":"127.0.0.1:1","store_id":"s","devices":{"d":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 68"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_error<accounts::ServerConfig>(c.input), c.expected);
  }
}

// Only password_hash may be absent and it then reads as empty, yet writing always emits it, as
// null. The array form still needs all 5 elements, so a 4-element array ending in null is refused.
TEST(AccountJson, PasswordHashIsTheOneOptionalField) {
  auto missing = model::json::read<accounts::Account>(R"({"id":"owner","username":"owner","display_name":"Owner","admin":true})");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->password_hash);
  EXPECT_EQ(*model::json::write(*missing, Layout::compact),
            R"({"id":"owner","username":"owner","display_name":"Owner","password_hash":null,"admin":true})");
  auto array = model::json::read<accounts::Account>(R"(["i","u","d","$argon2id$x",false])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->password_hash, "$argon2id$x");

  EXPECT_EQ(read_error<accounts::Account>(R"(["i","u","d",null])"),
            "invalid length 4, expected struct Account with 5 elements at line 1 column 18");
  EXPECT_EQ(read_error<accounts::Account>(R"({"id":"i","username":"u","display_name":"d"})"),
            "missing field `admin` at line 1 column 44");
  EXPECT_EQ(read_error<accounts::Account>("[]"), "invalid length 0, expected struct Account with 5 elements at line 1 column 2");
}

// info copies id, username, display name and admin, and gives only password_set for whether a hash
// exists.
TEST(AccountJson, InfoCopiesAndNeverCarriesTheHash) {
  accounts::Account account{.id = "i", .username = "u", .display_name = "D", .password_hash = "$argon2id$h", .admin = false};
  model::AccountInfo info = account.info();
  EXPECT_EQ(info, (model::AccountInfo{.id = "i", .username = "u", .display_name = "D", .admin = false, .password_set = true}));
  account.password_hash.reset();
  account.admin = true;
  EXPECT_FALSE(account.info().password_set);
  EXPECT_TRUE(account.info().admin);
}

// Usernames compare exactly; with two accounts of one name (a hand-edited file) the first
// in id order is the one, and the one passed over is never found.
TEST(AccountNamed, FindsTheFirstInIdOrderButTheOnePassedOver) {
  // The accounts are added in the order c, a, b, so finding "a" first shows the search runs in id
  // order and not in insertion order.
  accounts::ServerConfig config;
  for (const std::string id : {"c", "a", "b"})
    config.accounts.emplace(id, accounts::Account{.id = id,
                                                  .username = id == "c" ? "bob" : "alice",
                                                  .display_name = id,
                                                  .password_hash = std::nullopt,
                                                  .admin = false});
  // except is an id to skip, and nullopt skips none. found is the expected id, or null when no
  // account should match.
  const struct {
    const char* label;
    const char* username;
    std::optional<std::string_view> except;
    const char* found;  // the id, or null
  } cases[] = {
      {"first of two in id order", "alice", std::nullopt, "a"},
      {"the other one when the first is passed over", "alice", "a", "b"},
      {"only one, passed over", "bob", "c", nullptr},
      {"no folding of case", "Alice", std::nullopt, nullptr},
      {"no trimming", " alice", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const accounts::Account* account = accounts::account_named(config, c.username, c.except);
    if (c.found == nullptr) {
      EXPECT_EQ(account, nullptr);
    } else {
      ASSERT_NE(account, nullptr);
      EXPECT_EQ(account->id, c.found);
    }
  }
}

// Request records use the same messages, with the struct name and its element count. An array with
// one element too many gets "trailing characters" rather than a length error.
TEST(RequestRecordsJson, Descriptions) {
  struct Case {
    const char* label;
    std::string result;
    std::string expected;
  } cases[] = {
      {"profile not an object", read_error<model::ServerProfile>("true"),
       "invalid type: boolean `true`, expected struct ServerProfile at line 1 column 4"},
      {"profile short", read_error<model::ServerProfile>("[1]"),
       "invalid length 1, expected struct ServerProfile with 4 elements at line 1 column 3"},
      {"login short", read_error<model::Login>(R"(["s","u","p"])"),
       "invalid length 3, expected struct Login with 4 elements at line 1 column 13"},
      {"new account short", read_error<model::NewAccount>(R"(["u"])"),
       "invalid length 1, expected struct NewAccount with 3 elements at line 1 column 5"},
      {"new account missing", read_error<model::NewAccount>(R"({"username":"u","password":"p"})"),
       "missing field `display_name` at line 1 column 31"},
      {"change password not an object", read_error<model::ChangePassword>("null"),
       "invalid type: null, expected struct ChangePassword at line 1 column 4"},
      {"change password long", read_error<model::ChangePassword>(R"(["u","c","p","x"])"),
       "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.result, c.expected);
  }
}

// Input in any key order, or in array form, is written back with the fields in declaration order.
TEST(RequestRecordsJson, WrittenInDeclarationOrder) {
  auto profile = model::json::read<model::ServerProfile>(R"({"server_id":"i","certificate":"c","server":"s","protocol":1})");
  ASSERT_TRUE(profile);
  EXPECT_EQ(*model::json::write(*profile, Layout::compact), R"({"protocol":1,"server":"s","certificate":"c","server_id":"i"})");
  auto login = model::json::read<model::Login>(R"({"device":"d","password":"p","username":"u","server_id":"i"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(*model::json::write(*login, Layout::compact), R"({"server_id":"i","username":"u","password":"p","device":"d"})");
  auto change = model::json::read<model::ChangePassword>(R"(["u","c","p"])");
  ASSERT_TRUE(change);
  EXPECT_EQ(*model::json::write(*change, Layout::compact), R"({"username":"u","current_password":"c","password":"p"})");
}

}  // namespace

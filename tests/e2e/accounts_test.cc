// Account self-service through a real server: the signed-in account, creating accounts,
// and username and password changes with their effect on the account's other Macs.

#include <signal.h>

#include "client_commands.h"
#include "model/account_requests.h"
#include "model/records.h"

namespace e2e {
namespace {

using testing_support::RunResult;
using testing_support::verrow;

// Runs account-info with this Mac's config and nothing on standard input; printed_account checks
// what it prints.
RunResult account_info(const Mac& mac) { return verrow({"account-info", "--config", mac.config().string()}); }

// The account record in `input` goes on standard input; account_create and change_password differ
// only in the subcommand they run.
RunResult account_create(const Mac& mac, const std::string& input) {
  return verrow_with({"account-create", "--config", mac.config().string()}, input);
}

RunResult change_password(const Mac& mac, const std::string& input) {
  return verrow_with({"account-password", "--config", mac.config().string()}, input);
}

// The fields are pasted in unescaped, so no argument may hold a quote or backslash; change("boss",
// "", "pw") gives {"username":"boss","current_password":"","password":"pw"}.
std::string change(const std::string& username, const std::string& current, const std::string& password) {
  return R"({"username":")" + username + R"(","current_password":")" + current + R"(","password":")" + password +
         R"("})";
}

// The one compact line that the account commands print.
model::AccountInfo printed_account(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n"));
  // The first newline being the last character means exactly one line. An empty output would also
  // pass here, since npos equals 0 - 1, but the ends_with check before it rules that out.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  // No space anywhere means the JSON was written compact, not pretty.
  EXPECT_EQ(r.out.find(' '), std::string::npos) << r.out;
  auto account = model::json::read<model::AccountInfo>(r.out);
  EXPECT_TRUE(account.has_value()) << r.out;
  // A failed parse yields a default AccountInfo, so the test goes on and its field checks fail
  // too.
  return account.value_or(model::AccountInfo{});
}

// Counts the members of the top-level "accounts" object in server.json on disk; std::get or at
// throws if the file lacks that shape.
std::size_t account_count(const Server& server) {
  auto config = model::json::read<model::json::Value>(testing_support::read_file(server.root() / "server.json"));
  EXPECT_TRUE(config.has_value());
  return std::get<model::json::Object>(std::get<model::json::Object>(config->data).at("accounts").data).size();
}

TEST(Accounts, NonAdministratorCannotCreateAccounts) {
  World world;
  world.server.add_account("bea");
  world.pair({"bea-mac"}, "bea");
  Mac& bea = world["bea-mac"];

  model::AccountInfo info = printed_account(account_info(bea));
  EXPECT_EQ(info.username, "bea");
  EXPECT_FALSE(info.admin);
  EXPECT_TRUE(info.password_set);

  // Counted before the attempt so that an equal count afterwards shows the refused create added
  // nothing to server.json.
  std::size_t accounts = account_count(world.server);
  expect_error(account_create(bea, R"({"username":"cat","display_name":"Cat","password":"a long enough password"})"),
               "Administrator access required");
  EXPECT_EQ(account_count(world.server), accounts);
}

TEST(Accounts, AdministratorCreatesAnAccountThatCanSignIn) {
  World world;
  world.pair({"owner-mac"});
  Mac& owner = world["owner-mac"];
  // The owner made by the migration is the administrator.
  EXPECT_TRUE(printed_account(account_info(owner)).admin);

  // Five characters fall short of the twelve the message asks for, so the create is refused.
  expect_error(account_create(owner, R"({"username":"cat","display_name":"Cat","password":"short"})"),
               "Account could not be created; check username availability and use a password of at least 12 "
               "characters");
  // The menu-bar app sends one form to both commands; the key NewAccount lacks is ignored.
  model::AccountInfo cat = printed_account(account_create(
      owner, R"({"username":"Cat","display_name":"Cat","current_password":"x","password":"a long enough password"})"));
  // Sent as "Cat", the username comes back lowercased; a created account is not an administrator
  // and already has its password set.
  EXPECT_EQ(cat.username, "cat");
  EXPECT_FALSE(cat.admin);
  EXPECT_TRUE(cat.password_set);

  // Cat signs in as a new Mac would: from a profile the owner exported, into a folder and config
  // file of its own. Only the exit status is checked.
  fs::path profile = world.dir / "office.verrow-server";
  verrow_ok({"export-profile", "--config", owner.config().string(), "--output", profile.string()});
  RunResult signed_in =
      verrow_with({"login", "--profile", profile.string(), "--folder", (world.dir / "Cat").string(), "--config",
                   (world.dir / "cat.json").string()},
                  credentials("cat", account_password, "cat-mac"));
  EXPECT_EQ(signed_in.status, 0) << signed_in.err;
}

TEST(Accounts, OwnerSetsItsFirstPasswordThenAChangeSignsOutItsOtherMacs) {
  World world;
  world.pair({"mac-a", "mac-b"});
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  model::AccountInfo before = printed_account(account_info(a));
  EXPECT_EQ(before.id, "owner");
  EXPECT_FALSE(before.password_set);

  // The first password: nothing to check it against, and every Mac stays signed in.
  model::AccountInfo first = printed_account(change_password(a, change(" Boss ", "", account_password)));
  // The id stays "owner" while the username sent as " Boss " is stored trimmed and lowercased.
  EXPECT_EQ(first.id, "owner");
  EXPECT_EQ(first.username, "boss");
  EXPECT_TRUE(first.password_set);
  // Both Macs still sync, so setting the first password signed none of them out.
  a.sync_ok();
  b.sync_ok();

  expect_error(change_password(a, change("boss", "not it", "another long password")),
               "Current password is incorrect");
  expect_error(change_password(a, change("boss", account_password, "short")),
               "Account could not be updated; check username availability and use a password of at least 12 "
               "characters");
  // The two refused changes left b signed in.
  b.sync_ok();

  // A real change: this Mac goes on, the other is signed out until it signs in again.
  printed_account(change_password(a, change("boss", account_password, "another long password")));
  // Mac a keeps working after its own change: a new file still syncs.
  a.write("after.txt", "still here\n");
  a.sync_ok();
  // b's old sign-in is now rejected at its first request, the manifest fetch.
  b.sync_fails("server answered HTTP 401 to GET /v1/manifest");
}

TEST(Accounts, CommandsWaitForNoWatchAndLeaveStandardInputUnread) {
  World world;
  world.pair({"mac-a"});
  Mac& a = world["mac-a"];
  a.set_interval(2);
  testing_support::Child watch(VERROW_BIN, {"watch", "--config", a.config().string()});
  // The status file appearing in the state directory is taken as the sign that watch is running
  // and holds the folder.
  ASSERT_TRUE(eventually([&] { return fs::exists(a.state_dir() / "status.json"); }));

  // Not JSON at all: reading it first would fail differently.
  expect_error(account_create(a, "not json"), "another Verrow process is using this folder");
  expect_error(change_password(a, "not json"), "another Verrow process is using this folder");
  expect_error(account_info(a), "another Verrow process is using this folder");
  expect_error(verrow({"history", "--config", a.config().string()}), "another Verrow process is using this folder");
  expect_error(verrow_with({"relogin", "--config", a.config().string()}, credentials("x", "y", "z")),
               "another Verrow process is using this folder");
  // The profile needs no folder and no lock.
  verrow_ok({"export-profile", "--config", a.config().string(), "--output", (world.dir / "p.verrow-server").string()});

  // Once watch has exited on SIGTERM, the folder is free again.
  watch.signal(SIGTERM);
  watch.wait(30s);
  // The same unreadable input now reaches the JSON reader and fails there, so the lock error above
  // came before standard input was read.
  RunResult unreadable = account_create(a, "not json");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(unreadable.err.starts_with("Error: expected ident")) << unreadable.err;
}

}  // namespace
}  // namespace e2e

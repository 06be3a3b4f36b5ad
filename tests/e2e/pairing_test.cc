// Setting a Mac up against a real server: pairing with an invitation file, signing in
// with a server profile, signing in again, and exporting the profile.

#include <algorithm>

#include "client/records.h"
#include "client_commands.h"
#include "model/json_file.h"
#include "model/records.h"
#include "model/server_profile.h"

namespace e2e {
namespace {

using testing_support::Client;
using testing_support::file_mode;
using testing_support::Protocol;
using testing_support::read_file;
using testing_support::verrow;

testing_support::RunResult pair(const fs::path& invitation, const fs::path& folder, const fs::path& config,
                                const testing_support::RunOptions& options = {}) {
  return verrow({"pair", "--invitation", invitation.string(), "--folder", folder.string(), "--config", config.string()},
                options);
}

TEST(Pairing, NewAndExistingFolders) {
  World world;
  fs::path first = world.server.invite("mac-a");
  fs::path second = world.server.invite("mac-b");
  world.server.start();

  // A folder that does not exist yet is made and paired; nothing is printed.
  fs::path fresh = world.dir / "new" / "deep" / "Sync";
  fs::path config_a = world.dir / "support-a" / "client.json";
  auto paired = pair(first, fresh, config_a);
  EXPECT_EQ(paired.status, 0) << paired.err;
  EXPECT_EQ(paired.out, "");
  auto config = read_record<client::ClientConfig>(config_a);
  EXPECT_EQ(config.folder, fs::canonical(fresh));
  EXPECT_EQ(config.interval_seconds, 5u);
  EXPECT_EQ(config.invitation, read_record<model::Invitation>(first));
  EXPECT_EQ(read_record<client::LocalState>(fresh / ".verrow" / "state.json"),
            (client::LocalState{.store_id = config.invitation.store_id, .files = {}, .pending = std::nullopt}));
  EXPECT_EQ(file_mode(config_a), 0600u);
  EXPECT_EQ(file_mode(config_a.parent_path()), 0700u);
  EXPECT_EQ(file_mode(fresh / ".verrow"), 0700u);
  EXPECT_EQ(file_mode(fresh / ".verrow" / "state.json"), 0600u);
  // The token never reaches the terminal.
  EXPECT_EQ(paired.err.find(config.invitation.token), std::string::npos);

  // A folder that already holds files keeps them, and they go up on the first sync.
  fs::path existing = world.dir / "Existing";
  testing_support::write_file(existing / "kept.txt", "kept\n");
  fs::path config_b = world.dir / "support-b" / "client.json";
  verrow_ok({"pair", "--invitation", second.string(), "--folder", existing.string(), "--config", config_b.string()});
  EXPECT_EQ(read_file(existing / "kept.txt"), "kept\n");
  verrow_ok({"sync", "--config", config_b.string()});
  verrow_ok({"sync", "--config", config_a.string()});
  EXPECT_EQ(read_file(fresh / "kept.txt"), "kept\n");
}

TEST(Pairing, Refusals) {
  World world;
  fs::path invitation = world.server.invite("mac-a");
  world.server.start();
  fs::path config = world.dir / "client.json";

  // The home folder and the root are never a sync folder.
  fs::path home = world.dir / "home";
  fs::create_directories(home);
  testing_support::RunOptions with_home;
  with_home.env["HOME"] = home.string();
  expect_error(pair(invitation, home, config, with_home), "choose a dedicated shared folder");
  expect_error(pair(invitation, "/", config, with_home), "choose a dedicated shared folder");
  EXPECT_FALSE(fs::exists(home / ".verrow"));

  // A folder that is a symbolic link, even to a directory.
  fs::create_directories(world.dir / "real");
  fs::create_directory_symlink(world.dir / "real", world.dir / "link");
  expect_error(pair(invitation, world.dir / "link", config), "choose a real directory");
  EXPECT_FALSE(fs::exists(world.dir / "real" / ".verrow"));

  // An invitation for another store than the server's.
  auto foreign = read_record<model::Invitation>(invitation);
  foreign.store_id = "00000000-0000-4000-8000-000000000000";
  fs::path foreign_file = world.dir / "foreign.json";
  ASSERT_TRUE(model::write_json(foreign_file, foreign).has_value());
  expect_error(pair(foreign_file, world.dir / "elsewhere", config), "wrong server identity");
  EXPECT_TRUE(fs::is_directory(world.dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(world.dir / "elsewhere" / ".verrow"));
  EXPECT_FALSE(fs::exists(config));

  // One folder is paired once; a config file is written once.
  fs::path folder = world.dir / "Sync";
  verrow_ok({"pair", "--invitation", invitation.string(), "--folder", folder.string(), "--config", config.string()});
  std::string state = read_file(folder / ".verrow" / "state.json");
  expect_error(pair(invitation, folder, world.dir / "other.json"), "this folder is already paired");
  EXPECT_FALSE(fs::exists(world.dir / "other.json"));
  expect_error(pair(invitation, world.dir / "Another", config), "client already configured");
  expect_error(pair(world.dir / "no-such-invitation.json", world.dir / "Another", config), "client already configured");
  EXPECT_FALSE(fs::exists(world.dir / "Another"));
  EXPECT_EQ(read_file(folder / ".verrow" / "state.json"), state);
}

// A server with the account "ann", its profile file written by the server, and running.
struct SignInWorld : World {
  fs::path profile = dir / "office.verrow-server";
  fs::path folder = dir / "Ann's Sync";
  fs::path config = dir / "support" / "client.json";

  SignInWorld() {
    server.add_account("ann");
    verrow_ok({"server-profile", "--data", server.root().string(), "--output", profile.string()});
    server.start();
  }

  testing_support::RunResult login(const std::string& input, const fs::path& into) const {
    return verrow_with({"login", "--profile", profile.string(), "--folder", into.string(), "--config", config.string()},
                       input);
  }
  testing_support::RunResult relogin(const std::string& input) const {
    return verrow_with({"relogin", "--config", config.string()}, input);
  }
};

TEST(SigningIn, RightAndWrongCredentials) {
  SignInWorld world;
  expect_error(world.login(credentials("ann", "not the password", "ann-mac"), world.folder),
               "Username or password is incorrect");
  expect_error(world.login(credentials("nobody", account_password, "ann-mac"), world.folder),
               "Username or password is incorrect");
  EXPECT_FALSE(fs::exists(world.folder));
  EXPECT_FALSE(fs::exists(world.config));

  // The username as typed: the server trims it and folds its case.
  auto signed_in = world.login(credentials("  Ann ", account_password, "Anns-MacBook"), world.folder);
  EXPECT_EQ(signed_in.status, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, "");
  auto config = read_record<client::ClientConfig>(world.config);
  ASSERT_TRUE(config.invitation.account.has_value());
  EXPECT_EQ(config.invitation.account->username, "ann");
  EXPECT_EQ(config.folder, fs::canonical(world.folder));
  EXPECT_EQ(file_mode(world.config), 0600u);
  EXPECT_EQ(file_mode(world.config.parent_path()), 0700u);
  EXPECT_EQ(signed_in.err.find(config.invitation.token), std::string::npos);
  testing_support::write_file(world.folder / "hello.txt", "hi\n");
  verrow_ok({"sync", "--config", world.config.string()});

  // One Mac, one configuration; one folder, one account.
  expect_error(world.login(credentials("ann", account_password, "again"), world.dir / "Second"),
               "client already configured");
  fs::remove(world.config);
  expect_error(world.login(credentials("ann", account_password, "again"), world.folder),
               "choose a fresh dedicated folder; existing sync state cannot change accounts");

  // A bad record is refused before anything else is looked at.
  auto unread = world.login("", world.dir / "Third");
  EXPECT_EQ(unread.status, 1);
  EXPECT_TRUE(unread.err.starts_with("Error: EOF while parsing a value")) << unread.err;
}

TEST(SigningIn, TooManyAttemptsWithinAMinute) {
  SignInWorld world;
  // The window starts with the first attempt. The 30 that fill it go straight to the
  // server, so that they fit in the minute however slow a process start is here.
  auto profile = read_record<model::ServerProfile>(world.profile);
  Client direct(world.server.port(), world.server.root() / "certificate.pem", Protocol::http1);
  for (int attempt = 1; attempt <= 30; ++attempt) {
    SCOPED_TRACE(attempt);
    std::string login = R"({"server_id":")" + profile.server_id + R"(","username":"ann","password":"wrong","device":"m"})";
    EXPECT_EQ(direct.post_json("/v1/login", std::nullopt, login).status, 401);
  }
  expect_error(world.login(credentials("ann", account_password, "mac"), world.folder),
               "Too many sign-in attempts; wait one minute");
  EXPECT_FALSE(fs::exists(world.folder));
  EXPECT_FALSE(fs::exists(world.config));
}

TEST(SigningInAgain, SameAccountGetsANewDeviceAndRetiresTheOld) {
  SignInWorld world;
  ASSERT_EQ(world.login(credentials("ann", account_password, "ann-mac"), world.folder).status, 0);
  auto before = read_record<client::ClientConfig>(world.config);
  std::string state = read_file(world.folder / ".verrow" / "state.json");

  expect_error(world.relogin(credentials("ann", "not the password", "ann-mac")), "Username or password is incorrect");
  EXPECT_EQ(read_record<client::ClientConfig>(world.config), before);

  auto renewed = world.relogin(credentials("ann", account_password, "ann-mac"));
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_EQ(renewed.out, "");
  auto after = read_record<client::ClientConfig>(world.config);
  EXPECT_NE(after.invitation.token, before.invitation.token);
  EXPECT_NE(after.invitation.device, before.invitation.device);
  EXPECT_EQ(after.invitation.store_id, before.invitation.store_id);
  EXPECT_EQ(after.folder, before.folder);
  EXPECT_EQ(after.interval_seconds, before.interval_seconds);
  EXPECT_EQ(read_file(world.folder / ".verrow" / "state.json"), state);

  // The server knows the new device and no longer the old one.
  auto devices = server_devices(world.server);
  EXPECT_NE(std::ranges::find(devices, after.invitation.device), devices.end());
  EXPECT_EQ(std::ranges::find(devices, before.invitation.device), devices.end());
  verrow_ok({"sync", "--config", world.config.string()});
}

TEST(SigningInAgain, AnotherAccountIsRefusedAndItsNewDeviceSignedOut) {
  SignInWorld world;
  world.server.add_account("bea");
  ASSERT_EQ(world.login(credentials("ann", account_password, "ann-mac"), world.folder).status, 0);
  std::string config = read_file(world.config);
  auto devices = server_devices(world.server);

  expect_error(world.relogin(credentials("bea", account_password, "bea-mac")),
               "This folder belongs to a different account; credentials were not changed");
  EXPECT_EQ(read_file(world.config), config);
  EXPECT_EQ(server_devices(world.server), devices);
  verrow_ok({"sync", "--config", world.config.string()});
}

TEST(ExportingTheProfile, WithAndWithoutServerId) {
  SignInWorld world;
  world.server.add_account("bea");
  fs::path invitation = world.server.invite("bea-mac", "bea");
  fs::path config = world.dir / "bea.json";
  verrow_ok({"pair", "--invitation", invitation.string(), "--folder", (world.dir / "Bea").string(), "--config",
             config.string()});

  // The profile made from this Mac's configuration is the server's own.
  fs::path exported = world.dir / "exported.verrow-server";
  auto done = verrow({"export-profile", "--config", config.string(), "--output", exported.string()});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(read_record<model::ServerProfile>(exported), read_record<model::ServerProfile>(world.profile));
  EXPECT_EQ(file_mode(exported), 0600u);
  expect_error(verrow({"export-profile", "--config", config.string(), "--output", exported.string()}),
               "output already exists");

  // It signs in on another Mac.
  auto signed_in = world.login(credentials("ann", account_password, "ann-mac"), world.folder);
  EXPECT_EQ(signed_in.status, 0) << signed_in.err;

  // An invitation of the single-owner era carries no server id: its store id stands in.
  auto client_config = read_record<client::ClientConfig>(config);
  client_config.invitation.server_id.reset();
  client_config.invitation.account.reset();
  fs::path legacy = world.dir / "legacy.json";
  ASSERT_TRUE(model::write_json(legacy, client_config).has_value());
  fs::path from_legacy = world.dir / "legacy.verrow-server";
  verrow_ok({"export-profile", "--config", legacy.string(), "--output", from_legacy.string()});
  EXPECT_EQ(read_record<model::ServerProfile>(from_legacy).server_id, client_config.invitation.store_id);
}

}  // namespace
}  // namespace e2e

// Sign-in, re-sign-in and profile export, against a scripted server.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "client/export_profile.h"
#include "client/login.h"
#include "client/records.h"
#include "client/relogin.h"
#include "client_fixture.h"
#include "model/account_requests.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/server_profile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::compact;
using testing_support::read_file;
using testing_support::write_file;

// The device name uses only a hyphen, which the device-name refusal case further down accepts.
const client::Credentials ann{.username = "Ann", .password = "correct horse battery", .device = "Anns-Mac"};
// This token differs from testing_support::device_token, so requests made with the newly issued
// device can be told apart from those of the already paired one.
const std::string new_token(64, 'b');

// The fixture writes a server profile naming the scripted server, which login reads before
// anything else.
class ClientLogin : public testing_support::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    profile_ = dir_ / "office.verrow-server";
    // The server_id "server-1" written here is what the login body is expected to carry.
    ASSERT_TRUE(model::write_json(profile_, model::ServerProfile{.protocol = 1,
                                                                 .server = server().origin(),
                                                                 .certificate = server().certificate(),
                                                                 .server_id = "server-1"})
                    .has_value());
  }

  // The invitation the server hands out for a new device of the store `store_id`.
  model::Invitation issued(const std::string& store_id = "store-a") const {
    // This is the fixture invitation for the given store, carrying new_token and a fixed device
    // name.
    model::Invitation fresh = invitation(store_id, new_token);
    fresh.device = "ann-s-mac-0123";
    return fresh;
  }

 public:
  // These members are public so that the refusal lambdas can reach them through a ClientLogin
  // reference.
  fs::path profile_;
  // This is a copy of ann, so that a case can change the device name without touching the
  // constant.
  client::Credentials credentials_ = ann;
};

TEST_F(ClientLogin, LoginSendsTheCredentialsAndPairsWithTheNewDevice) {
  server().answer("POST /v1/login", 200, compact(issued()));
  auto signed_in = client::login(profile_, folder_, config_, ann);
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().chain();

  auto seen = server().take_requests();
  // Exactly two requests go out: the sign-in, then a manifest fetch made with the new token, which
  // shows that pairing uses the issued invitation.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /v1/login");
  EXPECT_EQ(seen[0].authorization, "-");  // sign-in carries no device token
  EXPECT_EQ(seen[0].body, compact(model::Login{.server_id = "server-1",
                                               .username = "Ann",
                                               .password = "correct horse battery",
                                               .device = "Anns-Mac"}));
  EXPECT_EQ(seen[1].path, "/v1/manifest");
  EXPECT_EQ(seen[1].authorization, "Bearer " + new_token);

  // The config holds the issued invitation, the canonical folder path and the default interval of
  // 5.
  auto config = model::read_json<client::ClientConfig>(config_);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->invitation, issued());
  EXPECT_EQ(config->folder, fs::canonical(folder_));
  EXPECT_EQ(config->interval_seconds, 5u);
}

// A sign-in whose pairing failed at its config file can be run again as it was.
TEST_F(ClientLogin, FailedPairingLeavesTheFolderFreeForTheSameSignIn) {
  server().answer("POST /v1/login", 200, compact(issued()));
  // A 300-character file name makes the config write fail with the OS's own message. The same
  // sign-in then succeeds, so the failed attempt left nothing that the folder_has_state refusal
  // would catch.
  auto failed = client::login(profile_, folder_, dir_ / "support" / (std::string(300, 'x') + ".json"), ann);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "File name too long");
  auto signed_in = client::login(profile_, folder_, config_, ann);
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().chain();
  EXPECT_TRUE(fs::exists(folder_ / ".verrow" / "state.json"));
}

// Refused sign-ins change nothing on disk.
TEST_F(ClientLogin, LoginStatuses) {
  struct Case {
    int status;
    std::string message;
  };
  // 401 and 429 get fixed messages, and any other status gets a generic one. A 200 whose body is
  // not an invitation is reported as unreadable.
  const Case cases[] = {
      {401, "Username or password is incorrect"},
      {429, "Too many sign-in attempts; wait one minute"},
      {400, "server answered HTTP 400 to POST /v1/login"},
      {500, "server answered HTTP 500 to POST /v1/login"},
      {200, "unreadable answer to POST /v1/login"},  // no invitation in the body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The same body goes out for every status, so each message can only come from the status.
    server().answer("POST /v1/login", c.status, "Sign-in failed");
    auto signed_in = client::login(profile_, folder_, config_, ann);
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error().message(), c.message);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(config_));
    // Only the sign-in is sent; no manifest is fetched after a refusal.
    EXPECT_EQ(server().take_requests().size(), 1u);
  }
}

// Refusals before the server is asked for a device; nothing is written.
struct LoginRefusal {
  const char* label;
  std::function<void(ClientLogin&)> arrange;
  std::string message;  // the start of the error's message
};

// gtest prints the label for a case rather than dumping its bytes.
void PrintTo(const LoginRefusal& refusal, std::ostream* out) { *out << refusal.label; }

class LoginRefusals : public ClientLogin, public ::testing::WithParamInterface<LoginRefusal> {
 public:
  // The profile on disk is read, changed by the callback, and written back.
  void rewrite_profile(const std::function<void(model::ServerProfile&)>& change) {
    auto profile = model::read_json<model::ServerProfile>(profile_).value();
    change(profile);
    ASSERT_TRUE(model::write_json(profile_, profile).has_value());
  }
};

TEST_P(LoginRefusals, AskNothingAndWriteNothing) {
  GetParam().arrange(*this);
  bool had_folder = fs::exists(folder_);
  auto signed_in = client::login(profile_, folder_, config_, credentials_);
  ASSERT_FALSE(signed_in.has_value());
  // A prefix match is used because some messages go on with a path, as with "invalid /" or the
  // paired-folder message ending in a space.
  EXPECT_TRUE(signed_in.error().message().starts_with(GetParam().message)) << signed_in.error().chain();
  EXPECT_TRUE(server().take_requests().empty());
  // Whether the folder existed before the call is recorded, so this check shows that login creates
  // nothing.
  EXPECT_EQ(fs::exists(folder_), had_folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefusals,
    ::testing::Values(
        LoginRefusal{"config_exists", [](ClientLogin& t) { write_file(t.config_, ""); }, "client already configured"},
        LoginRefusal{"folder_has_state", [](ClientLogin& t) { write_file(t.folder_ / ".verrow" / "state.json", "{}"); },
                     "choose a fresh dedicated folder; existing sync state cannot change accounts"},
        LoginRefusal{"state_directory_is_a_file", [](ClientLogin& t) { write_file(t.folder_ / ".verrow", ""); },
                     "choose a fresh dedicated folder; existing sync state cannot change accounts"},
        LoginRefusal{"device_name_with_a_space", [](ClientLogin& t) { t.credentials_.device = "Ann Mac"; },
                     "device name: letters, numbers, hyphen and underscore only"},
        LoginRefusal{"folder_inside_a_paired_folder",
                     [](ClientLogin& t) { fs::create_directories(t.folder_ / ".." / ".verrow"); },
                     "choose a folder outside the paired folder "},
        LoginRefusal{"state_directory_is_a_dangling_link",
                     [](ClientLogin& t) {
                       fs::create_directories(t.folder_);
                       // A dangling link at .verrow still counts as existing sync state.
                       fs::create_symlink(t.dir_ / "gone", t.folder_ / ".verrow");
                     },
                     "choose a fresh dedicated folder; existing sync state cannot change accounts"},
        LoginRefusal{"profile_protocol_2",
                     [](ClientLogin& t) {
                       // The downcast holds because arrange is only called from the TEST_P body,
                       // whose object is a LoginRefusals.
                       static_cast<LoginRefusals&>(t).rewrite_profile([](auto& p) { p.protocol = 2; });
                     },
                     "unsupported server profile"},
        LoginRefusal{"profile_of_a_public_server",
                     [](ClientLogin& t) {
                       // A public address in the profile is refused before any request is made.
                       static_cast<LoginRefusals&>(t).rewrite_profile([](auto& p) { p.server = "https://1.1.1.1"; });
                     },
                     "only private LAN addresses are accepted"},
        LoginRefusal{"profile_missing", [](ClientLogin& t) { fs::remove(t.profile_); }, "No such file or directory"},
        LoginRefusal{"profile_not_json", [](ClientLogin& t) { write_file(t.profile_, "{"); }, "invalid /"}),
    [](const auto& info) { return std::string(info.param.label); });

class ClientRelogin : public ClientLogin {};

TEST_F(ClientRelogin, SameAccountReplacesTheInvitationThenSignsTheOldDeviceOut) {
  // The folder is paired with the fixture invitation, whose token is
  // testing_support::device_token.
  pair_folder(invitation());
  auto before = model::read_json<client::ClientConfig>(config_).value();
  std::string state = read_file(folder_ / ".verrow" / "state.json");
  server().answer("POST /v1/login", 200, compact(issued()));
  server().answer("POST /v1/logout", 204, "");

  auto renewed = client::relogin(config_, ann);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().chain();
  auto seen = server().take_requests();
  // The sign-in carries no token, and the sign-out that follows uses the old device's token.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/login");
  EXPECT_EQ(seen[0].authorization, "-");
  EXPECT_EQ(seen[0].body, compact(model::Login{.server_id = "server-1",
                                               .username = ann.username,
                                               .password = ann.password,
                                               .device = ann.device}));
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /v1/logout");
  EXPECT_EQ(seen[1].authorization, "Bearer " + testing_support::device_token);

  // Only the invitation changes: folder and interval are kept, the mode stays 0600 and state.json
  // is untouched byte for byte.
  auto after = model::read_json<client::ClientConfig>(config_).value();
  EXPECT_EQ(after.invitation, issued());
  EXPECT_EQ(after.folder, before.folder);
  EXPECT_EQ(after.interval_seconds, before.interval_seconds);
  EXPECT_EQ(testing_support::file_mode(config_), 0600u);
  EXPECT_EQ(read_file(folder_ / ".verrow" / "state.json"), state);
}

TEST_F(ClientRelogin, AnotherAccountSignsTheNewDeviceOutAndKeepsTheConfig) {
  pair_folder(invitation());
  std::string config = read_file(config_);
  // The issued invitation belongs to store-b while the folder is paired with store-a.
  server().answer("POST /v1/login", 200, compact(issued("store-b")));

  auto renewed = client::relogin(config_, ann);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(), "This folder belongs to a different account; credentials were not changed");
  auto seen = server().take_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v1/logout");
  // The device just issued for the other account is signed out with its new token.
  EXPECT_EQ(seen[1].authorization, "Bearer " + new_token);
  EXPECT_EQ(read_file(config_), config);
}

// With no server_id and no account, relogin sends the invitation's store id as server_id.
TEST_F(ClientRelogin, SingleOwnerInvitationSignsInWithItsStoreId) {
  model::Invitation legacy = invitation();
  legacy.server_id.reset();
  legacy.account.reset();
  pair_folder(legacy);
  server().answer("POST /v1/login", 200, compact(issued()));

  ASSERT_TRUE(client::relogin(config_, ann).has_value());
  auto seen = server().take_requests();
  ASSERT_FALSE(seen.empty());
  auto login = model::json::read<model::Login>(seen[0].body);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->server_id, "store-a");
}

TEST_F(ClientRelogin, RefusedSignInChangesNothing) {
  pair_folder(invitation());
  std::string config = read_file(config_);
  server().answer("POST /v1/login", 401, "Username or password is incorrect");
  auto renewed = client::relogin(config_, ann);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(), "Username or password is incorrect");
  // A refused sign-in is not followed by any sign-out.
  EXPECT_EQ(server().take_requests().size(), 1u);  // no sign-out
  EXPECT_EQ(read_file(config_), config);
}

// A failed sign-out of the old device does not undo the new invitation.
TEST_F(ClientRelogin, FailedSignOutOfTheOldDeviceStillSucceeds) {
  pair_folder(invitation());
  server().answer("POST /v1/login", 200, compact(issued()));
  server().answer("POST /v1/logout", 500, "down");
  ASSERT_TRUE(client::relogin(config_, ann).has_value());
  EXPECT_EQ(model::read_json<client::ClientConfig>(config_).value().invitation, issued());
}

TEST_F(ClientRelogin, UnreachableServerChangesNothing) {
  pair_folder(invitation());
  // The same config, now naming a port where nothing listens.
  auto config = model::read_json<client::ClientConfig>(config_).value();
  // Nothing listens on a free port, so the sign-in cannot connect and the config stays as it was.
  config.invitation.server = "https://127.0.0.1:" + std::to_string(testing_support::free_port());
  ASSERT_TRUE(model::write_json(config_, config).has_value());
  std::string before = read_file(config_);

  auto renewed = client::relogin(config_, ann);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(), "POST /v1/login failed: Couldn't connect to server");
  EXPECT_EQ(read_file(config_), before);
}

TEST_F(ClientRelogin, FolderInUseIsRefusedBeforeSignIn) {
  pair_folder(invitation());
  // Holding the folder's lock makes relogin stop before it contacts the server.
  auto held = model::lock(folder_ / ".verrow" / "client.lock");
  ASSERT_TRUE(held.has_value());
  auto renewed = client::relogin(config_, ann);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().message(), "another Verrow process is using this folder");
  EXPECT_TRUE(server().take_requests().empty());
}

class ProfileExport : public testing_support::ClientFixture {};

TEST_F(ProfileExport, WritesServerAndServerIdWithoutCredentials) {
  struct Case {
    const char* label;
    std::optional<std::string> server_id;
    std::string exported_id;
  };
  // An invitation's server_id is exported as is, and without one the store id "store-a" takes its
  // place.
  const Case cases[] = {{"with a server id", "server-1", "server-1"}, {"single-owner invitation", {}, "store-a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::TempDir scene;
    model::Invitation with = invitation();
    with.server_id = c.server_id;
    fs::path config = scene / "client.json";
    // The folder "/nowhere" shows that exporting never needs the paired folder itself.
    ASSERT_TRUE(model::write_json(config, client::ClientConfig{.invitation = with, .folder = "/nowhere"}).has_value());

    fs::path output = scene / "office.verrow-server";
    ASSERT_TRUE(client::export_profile(config, output).has_value());
    auto profile = model::read_json<model::ServerProfile>(output);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(*profile, (model::ServerProfile{.protocol = 1,
                                              .server = server().origin(),
                                              .certificate = server().certificate(),
                                              .server_id = c.exported_id}));
    // The device token must not appear anywhere in the exported profile.
    EXPECT_EQ(read_file(output).find(testing_support::device_token), std::string::npos);
    EXPECT_EQ(testing_support::file_mode(output), 0600u);
  }
  // Exporting never contacts the server.
  EXPECT_TRUE(server().take_requests().empty());
}

TEST_F(ProfileExport, Refusals) {
  fs::path output = dir_ / "exists.verrow-server";
  write_file(output, "mine");
  auto exists = client::export_profile(config_, output);
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().message(), "output already exists");
  // An existing output file is refused and left with its old contents.
  EXPECT_EQ(read_file(output), "mine");

  auto missing = client::export_profile(dir_ / "missing.json", dir_ / "new.verrow-server");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  // A missing config yields the OS message, and no output file is created.
  EXPECT_FALSE(fs::exists(dir_ / "new.verrow-server"));
}

}  // namespace

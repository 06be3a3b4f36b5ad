// Pairing a folder with an invitation, against a scripted server.

#include "client/pair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client/records.h"
#include "client_fixture.h"
#include "model/fs/files.h"
#include "model/json_file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::file_mode;
using testing_support::read_file;
using testing_support::write_file;

// These tests share ClientFixture's scripted server, invitation(), pair_folder() and the dir_,
// folder_, config_ and home_ paths.
class Pair : public testing_support::ClientFixture {};

// Where one refusal case works: a temporary folder of its own, with HOME inside it.
struct Scene {
  testing_support::TempDir dir;
  // HOME lies two levels down, so both it and its parent stay inside the temporary folder.
  fs::path home = dir / "home" / "me";
  // The folder is not created here, so cases that need it to exist as something build it in
  // `arrange`.
  fs::path folder = dir / "folder";
  // The parent "support" is not created, so a config that appears shows that pairing made its
  // directory.
  fs::path config = dir / "support" / "client.json";
  model::Invitation invitation;
};

// Refusals that come before any request: each leaves no config file, no state directory
// and the server unasked.
TEST_F(Pair, RefusalsBeforeTheServerIsAsked) {
  struct Case {
    const char* label;
    // It runs after HOME is set and the default invitation is filled in, so it can change either
    // one.
    std::function<void(Scene&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"config file exists", [](Scene& s) { write_file(s.config, "{}"); }, "client already configured"},
      {"config path is a directory", [](Scene& s) { fs::create_directories(s.config); }, "client already configured"},
      {"protocol 2", [](Scene& s) { s.invitation.protocol = 2; }, "invalid invitation"},
      {"empty token", [](Scene& s) { s.invitation.token.clear(); }, "invalid invitation"},
      {"plain HTTP", [](Scene& s) { s.invitation.server = "http://127.0.0.1:9"; }, "server must be an HTTPS origin"},
      {"public address", [](Scene& s) { s.invitation.server = "https://8.8.8.8"; },
       "only private LAN addresses are accepted"},
      {"relative folder", [](Scene& s) { s.folder = "relative/folder"; }, "folder must be an absolute path"},
      {"empty folder", [](Scene& s) { s.folder = ""; }, "folder must be an absolute path"},
      {"folder is a file", [](Scene& s) { write_file(s.folder, "x"); }, "choose a real directory"},
      {"folder is a link to a directory",
       [](Scene& s) {
         // The real directory exists, so the refusal comes from the folder path itself being a
         // link. Links among the parents are resolved instead, as a later test shows.
         fs::create_directories(s.dir / "real");
         fs::create_directory_symlink(s.dir / "real", s.folder);
       },
       "choose a real directory"},
      {"the root", [](Scene& s) { s.folder = "/"; }, "choose a dedicated shared folder"},
      {"HOME itself", [](Scene& s) { s.folder = s.home; }, "choose a dedicated shared folder"},
      {"HOME with a trailing slash and a dot", [](Scene& s) { s.folder = s.home.string() + "/./"; },
       "choose a dedicated shared folder"},
      {"HOME reached through ..", [](Scene& s) { s.folder = s.home / "sub" / ".."; },
       "choose a dedicated shared folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.invitation = invitation();
    fs::create_directories(scene.home / "sub");
    // HOME is set per case, with the final argument set to overwrite, so the home checks compare
    // against this scene's home.
    setenv("HOME", scene.home.c_str(), 1);
    c.arrange(scene);
    // This is read after `arrange`, so the two "already configured" cases, where the config exists
    // beforehand, skip the absence check.
    bool config_existed = fs::exists(scene.config);

    auto paired = client::pair(scene.invitation, scene.folder, scene.config);
    ASSERT_FALSE(paired.has_value());
    EXPECT_EQ(paired.error().message(), c.message);
    if (!config_existed) {
      EXPECT_FALSE(fs::exists(scene.config));
    }
    // This checks dir/folder rather than s.folder, because `arrange` may point s.folder at "/" or
    // at HOME, and HOME is checked on the next line.
    EXPECT_FALSE(fs::exists(scene.dir / "folder" / ".verrow"));
    EXPECT_FALSE(fs::exists(scene.home / ".verrow"));
    // An empty request list shows that each refusal came before any network use.
    EXPECT_TRUE(server().take_requests().empty());
  }
}

TEST_F(Pair, NewFolderIsCreatedPairedAndStoredCanonically) {
  // A link among the parents, a ".." step and a trailing slash are all resolved.
  fs::create_directories(dir_ / "real" / "x");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via");
  // This traces as via/x/.. then synced/. With via linked to real and x existing, ".." leads back
  // to real, so the target is real/synced, which does not exist yet.
  fs::path given = (dir_ / "via" / "x" / ".." / "synced").string() + "/";
  ASSERT_TRUE(client::pair(invitation(), given, config_).has_value());

  // canonical requires the path to exist, so this line also shows that pairing created the folder.
  fs::path canonical = fs::canonical(dir_ / "real" / "synced");
  auto config = model::read_json<client::ClientConfig>(config_);
  ASSERT_TRUE(config.has_value()) << config.error().chain();
  EXPECT_EQ(*config, (client::ClientConfig{.invitation = invitation(), .folder = canonical, .interval_seconds = 5}));
  // The exact text fixes the two-space layout and the key order, with store_id taken from the
  // served manifest and nothing recorded yet.
  EXPECT_EQ(read_file(canonical / ".verrow" / "state.json"),
            "{\n  \"store_id\": \"store-a\",\n  \"files\": {},\n  \"pending\": null\n}");
  // The config file and its directory are private to the owner, and so are the state directory and
  // state.json.
  EXPECT_EQ(file_mode(config_), 0600u);
  EXPECT_EQ(file_mode(config_.parent_path()), 0700u);
  EXPECT_EQ(file_mode(canonical / ".verrow"), 0700u);
  EXPECT_EQ(file_mode(canonical / ".verrow" / "state.json"), 0600u);
  // The lock file stays after pairing returns.
  EXPECT_TRUE(fs::exists(canonical / ".verrow" / "client.lock"));

  // The server was asked for its manifest with the invitation's token, and only that.
  auto seen = server().take_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/manifest");
  EXPECT_EQ(seen[0].authorization, "Bearer " + testing_support::device_token);
}

TEST_F(Pair, ExistingFolderWithFilesInsideAndAboveHomeIsPaired) {
  // The folder that contains HOME, and one inside it, are fine.
  for (fs::path folder : {home_.parent_path(), home_ / "Sync"}) {
    SCOPED_TRACE(folder.string());
    fs::create_directories(folder);
    write_file(folder / "kept.txt", "mine");
    // The config goes beside each folder, for example home_/Sync.json for home_/Sync, so it lies
    // inside neither.
    fs::path config = folder.parent_path() / (folder.filename().string() + ".json");
    ASSERT_TRUE(client::pair(invitation(), folder, config).has_value());
    EXPECT_EQ(read_file(folder / "kept.txt"), "mine");
    EXPECT_TRUE(fs::exists(folder / ".verrow" / "state.json"));
    fs::remove_all(folder / ".verrow");  // or the next folder would lie inside a paired one
  }
}

// A paired folder inside another would be its ".verrow" at some depth, which the outer
// folder's scans refuse: both ways round are refused before the server is asked.
TEST_F(Pair, FoldersInsideOrAroundAPairedFolderAreRefused) {
  pair_folder(invitation());
  // The messages name the resolved path, so the expected text uses the canonical form.
  const fs::path outer = fs::canonical(folder_);
  struct Case {
    fs::path folder;
    std::string message;
  } cases[] = {
      {folder_ / "inner", "choose a folder outside the paired folder " + outer.string()},
      {folder_ / "a" / "b", "choose a folder outside the paired folder " + outer.string()},
      {dir_.path(), "choose a folder that holds no paired folder; " + outer.string() + " is paired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // A config path other than config_ is used, so the "already configured" check cannot answer
    // first.
    auto paired = client::pair(invitation(), c.folder, dir_ / "other.json");
    ASSERT_FALSE(paired.has_value());
    EXPECT_EQ(paired.error().message(), c.message);
    EXPECT_FALSE(fs::exists(dir_ / "other.json"));
    EXPECT_FALSE(fs::exists(c.folder / ".verrow"));
    EXPECT_TRUE(server().take_requests().empty());
  }
}

// A config file that cannot be written leaves the folder unpaired: the same pairing
// succeeds once the cause is gone.
TEST_F(Pair, FailedConfigFileLeavesTheFolderFreeForTheSamePairing) {
  // A plain file stands where the config's directory must be made, so that step fails.
  write_file(dir_ / "blocked", "a file where the config file's directory would be");
  auto failed = client::pair(invitation(), folder_, dir_ / "blocked" / "client.json");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(folder_ / ".verrow" / "state.json"));

  // The directory step passes, and the write itself fails, after state.json was written.
  auto refused = client::pair(invitation(), folder_, dir_ / "support" / (std::string(300, 'x') + ".json"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "File name too long");
  // state.json was written before the config write failed, and it is gone again.
  EXPECT_FALSE(fs::exists(folder_ / ".verrow" / "state.json"));

  // The same invitation and folder, with the fixture's config path, now succeed.
  pair_folder(invitation());
  EXPECT_TRUE(fs::exists(folder_ / ".verrow" / "state.json"));
  EXPECT_TRUE(fs::exists(config_));
}

TEST_F(Pair, WrongServerIdentityLeavesOnlyTheCreatedFolder) {
  // One manifest names another store, and one names the right store with protocol 2.
  for (const std::string& manifest : {testing_support::manifest_json("store-b"),
                                      testing_support::manifest_json("store-a", 2)}) {
    SCOPED_TRACE(manifest);
    server().answer("GET /v1/manifest", 200, manifest);
    auto paired = client::pair(invitation(), folder_, config_);
    ASSERT_FALSE(paired.has_value());
    EXPECT_EQ(paired.error().message(), "wrong server identity");
    // The folder was created before the server was asked, and it is left in place.
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_FALSE(fs::exists(folder_ / ".verrow"));
    EXPECT_FALSE(fs::exists(config_));
  }
}

TEST_F(Pair, ServerFailuresAreTheClientsErrors) {
  // The body is plain text, and the error must carry the status code.
  server().answer("GET /v1/manifest", 401, "Device is not authorised");
  auto refused = client::pair(invitation(), folder_, config_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("401"), std::string::npos) << refused.error().chain();

  // With a 200 status but a body that is not JSON, the rollback must match the one for a wrong
  // identity.
  server().answer("GET /v1/manifest", 200, "not json");
  auto unreadable = client::pair(invitation(), folder_, config_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_FALSE(fs::exists(folder_ / ".verrow"));
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(Pair, AlreadyPairedFolderIsRefused) {
  pair_folder(invitation());
  std::string state = read_file(folder_ / ".verrow" / "state.json");
  // With a fresh config path, the "already paired" check is the one reached.
  auto again = client::pair(invitation(), folder_, dir_ / "other.json");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "this folder is already paired");
  EXPECT_FALSE(fs::exists(dir_ / "other.json"));
  // The refusal leaves the existing state.json byte for byte.
  EXPECT_EQ(read_file(folder_ / ".verrow" / "state.json"), state);

  // With the same config path the config file is found first.
  auto same = client::pair(invitation(), folder_, config_);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message(), "client already configured");
}

TEST_F(Pair, StateDirectoryLeftByAFailedPairingIsReused) {
  // The directory is made with group access, as a partly done pairing might leave it. Reuse
  // narrows it to 0700.
  fs::create_directories(folder_ / ".verrow");
  fs::permissions(folder_ / ".verrow", fs::perms::owner_all | fs::perms::group_all);
  pair_folder(invitation());
  EXPECT_EQ(file_mode(folder_ / ".verrow"), 0700u);
  EXPECT_TRUE(fs::exists(folder_ / ".verrow" / "state.json"));
}

TEST_F(Pair, StateDirectoryThatIsNoDirectoryIsRefused) {
  fs::create_directories(folder_);
  // An empty file named .verrow stands where the state directory belongs.
  write_file(folder_ / ".verrow", "");
  auto paired = client::pair(invitation(), folder_, config_);
  ASSERT_FALSE(paired.has_value());
  // The message names the canonical path of the blocking entry.
  EXPECT_EQ(paired.error().message(), "not a real directory: " + (fs::canonical(folder_) / ".verrow").string());
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(Pair, FolderInUseIsRefusedWithoutWritingState) {
  fs::create_directories(folder_ / ".verrow");
  // `held` stays alive until the test ends, so the lock is held throughout the pairing attempt.
  auto held = model::lock(folder_ / ".verrow" / "client.lock");
  ASSERT_TRUE(held.has_value());
  auto paired = client::pair(invitation(), folder_, config_);
  ASSERT_FALSE(paired.has_value());
  EXPECT_EQ(paired.error().message(), "another Verrow process is using this folder");
  // The lock check comes before state.json is written, so nothing is left behind.
  EXPECT_FALSE(fs::exists(folder_ / ".verrow" / "state.json"));
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(Pair, BareConfigFileNameIsWrittenInTheWorkingDirectory) {
  fs::path before = fs::current_path();
  fs::create_directories(dir_ / "work");
  fs::current_path(dir_ / "work");
  // A bare file name resolves against the working directory at call time.
  auto paired = client::pair(invitation(), folder_, "client.json");
  // The working directory is restored before any ASSERT can return early, so later tests run where
  // they began.
  fs::current_path(before);
  ASSERT_TRUE(paired.has_value()) << paired.error().chain();
  EXPECT_EQ(file_mode(dir_ / "work" / "client.json"), 0600u);
}

}  // namespace

// Opening a paired folder: the checks in their order, the lock, and saving state.

#include "client/session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "paired_folder.h"

namespace {

using testing_support::PairedFolder;

TEST(SessionOpen, OpensAPairedFolder) {
  PairedFolder paired;
  auto session = paired.open();
  ASSERT_TRUE(session) << session.error().chain();
  EXPECT_EQ(session->state_dir, paired.state_dir);
  EXPECT_EQ(session->state.store_id, "store-1");
  EXPECT_EQ(session->config, paired.config);
}

// Each row is a protocol, an interval in seconds and whether open should succeed. With protocol 1,
// intervals 2 and 3600 open, while 0, 1 and 3601 are refused. Protocol 2 is refused even at an
// interval of 5.
TEST(SessionOpen, ConfigurationLimits) {
  struct Case {
    std::uint32_t protocol;
    std::uint64_t interval;
    bool opens;
  } cases[] = {{1, 2, true}, {1, 3600, true}, {1, 1, false}, {1, 0, false}, {1, 3601, false}, {2, 5, false}};
  for (const Case& k : cases) {
    // The label reads, for example, "1 / 3601", so a failing row can be told apart from the
    // others.
    SCOPED_TRACE(std::to_string(k.protocol) + " / " + std::to_string(k.interval));
    // Each row builds its own paired folder, so a config rewritten by one row never reaches the
    // next.
    PairedFolder paired;
    paired.config.invitation.protocol = k.protocol;
    paired.config.interval_seconds = k.interval;
    // The in-memory change only takes effect once it is written back, because open reads the
    // config file from disk.
    paired.write_config();
    auto session = paired.open();
    EXPECT_EQ(bool(session), k.opens);
    if (!session) {
      // A bad protocol and a bad interval both give this one message.
      EXPECT_EQ(session.error().message(), "unsupported client configuration");
    }
  }
}

// Each block breaks exactly one piece of a freshly paired folder and expects open to fail at that
// piece.
TEST(SessionOpen, RefusesWhatIsNotAPairedFolder) {
  {
    SCOPED_TRACE("config file missing");
    PairedFolder paired;
    std::filesystem::remove(paired.config_path);
    auto session = paired.open();
    ASSERT_FALSE(session);
    // A missing config file is reported through the OS error code, not a message of its own.
    EXPECT_EQ(session.error().os_error(), ENOENT);
  }
  {
    SCOPED_TRACE("config file not a ClientConfig");
    PairedFolder paired;
    // "{}" parses as JSON but is not a ClientConfig, and the message names the offending path.
    testing_support::write_file(paired.config_path, "{}");
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "invalid " + paired.config_path.string());
  }
  {
    SCOPED_TRACE("sync folder moved away");
    PairedFolder paired;
    std::filesystem::rename(paired.folder, paired.root / "moved");
    auto session = paired.open();
    ASSERT_FALSE(session);
    // The chain is the bare OS text, with no context wrapped around it.
    EXPECT_EQ(session.error().chain(), std::strerror(ENOENT));
    EXPECT_EQ(session.error().os_error(), ENOENT);
  }
  {
    SCOPED_TRACE("sync folder replaced by a symbolic link to it");
    PairedFolder paired;
    std::filesystem::rename(paired.folder, paired.root / "real");
    // A link that resolves to the real folder is still refused, so open must look at the path
    // itself rather than where it leads.
    std::filesystem::create_directory_symlink(paired.root / "real", paired.folder);
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "sync folder unavailable");
  }
  {
    SCOPED_TRACE("state directory deleted");
    PairedFolder paired;
    std::filesystem::remove_all(paired.state_dir);
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().chain(), std::strerror(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(paired.state_dir));  // never rebuilt
  }
  {
    SCOPED_TRACE("state directory is a file");
    PairedFolder paired;
    std::filesystem::remove_all(paired.state_dir);
    // An empty regular file in place of the state directory gives a different refusal from a
    // deleted one.
    testing_support::write_file(paired.state_dir, "");
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "client state is missing; refusing to guess");
  }
  {
    SCOPED_TRACE("state of another store");
    PairedFolder paired;
    // The state names store-2 while the config's store is store-1, so open must compare the two.
    paired.write_state({.store_id = "store-2", .files = {}, .pending = std::nullopt});
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "local store identity mismatch");
  }
  {
    SCOPED_TRACE("state.json not a LocalState");
    PairedFolder paired;
    testing_support::write_file(client::layout::state_file(paired.state_dir), R"({"store_id":"store-1"})");
    auto session = paired.open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "invalid " + client::layout::state_file(paired.state_dir).string());
  }
  {
    SCOPED_TRACE("server address not a private-LAN HTTPS origin");
    PairedFolder paired;
    // Only the failure is checked here: plain http to loopback is turned away.
    paired.config.invitation.server = "http://127.0.0.1:1";
    paired.write_config();
    EXPECT_FALSE(paired.open());
  }
}

TEST(SessionOpen, OneSessionPerFolder) {
  PairedFolder paired;
  auto first = paired.open();
  ASSERT_TRUE(first) << first.error().chain();
  auto second = paired.open();
  ASSERT_FALSE(second);
  // While the first session lives, its lock on the folder refuses a second one.
  EXPECT_EQ(second.error().message(), "another Verrow process is using this folder");
  { auto moved = std::move(*first); }  // dropping the session releases the lock
  // The reassignment replaces the moved-from session held in first.
  first = paired.open();
  EXPECT_TRUE(first);
}

TEST(SessionOpen, SavesWriteTheWholeState) {
  PairedFolder paired;
  // Without the pending key, as an older writer may have left it.
  testing_support::write_file(client::layout::state_file(paired.state_dir), R"({"store_id":"store-1","files":{}})");
  auto session = paired.open();
  ASSERT_TRUE(session) << session.error().chain();
  ASSERT_TRUE(session->record_base("b.txt", testing_support::server_entry(2, std::nullopt)));
  ASSERT_TRUE(session->record_base("a.txt", testing_support::server_entry(1, testing_support::small_content("x"))));
  // Each record_base saves at once, so the file on disk already matches the in-memory state.
  EXPECT_EQ(paired.read_state(), session->state);
  std::string text = paired.state_text();
  EXPECT_LT(text.find("\"a.txt\""), text.find("\"b.txt\""));
  // pending is written as an explicit null even though the file that was read had no such key.
  EXPECT_NE(text.find("\"pending\": null"), std::string::npos);
  EXPECT_EQ(testing_support::file_mode(client::layout::state_file(paired.state_dir)), 0600u);

  // Later saves write again only what changed, and still the whole state as the writer would.
  auto as_written = [&] {
    EXPECT_EQ(paired.state_text(), *model::json::write(session->state, model::json::Layout::pretty));
  };
  ASSERT_TRUE(session->record_base("a.txt", testing_support::server_entry(3, testing_support::small_content("y"))));
  // The quotes and slash in this name check that incremental saves escape keys exactly as the
  // writer does.
  ASSERT_TRUE(session->record_base("c \"quoted\"/d.txt", testing_support::server_entry(4, std::nullopt)));
  as_written();
  ASSERT_TRUE(session->record_pending(client::Pending{.path = "a.txt",
                                                     .expected = testing_support::small_content("y"),
                                                     .target = testing_support::server_entry(5, std::nullopt),
                                                     .staged = paired.state_dir / "downloads" / "x"}));
  as_written();
  // The caller edits state directly, then names the changed path so that save_change can write it.
  session->state.files.erase("b.txt");
  ASSERT_TRUE(session->save_change("b.txt"));
  as_written();
  // Calling save_change with no path covers a change to pending rather than to a file.
  session->state.pending.reset();
  ASSERT_TRUE(session->save_change());
  // The remaining entries are removed one by one, each with its own save, until the map is empty.
  for (const std::string path : {"a.txt", "c \"quoted\"/d.txt"}) {
    session->state.files.erase(path);
    ASSERT_TRUE(session->save_change(path));
  }
  EXPECT_TRUE(session->state.files.empty());
  as_written();
}

}  // namespace

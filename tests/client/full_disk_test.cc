// A sync folder on a small file system of its own that fills up during a pass: the pass
// reports the system's own "No space left on device" the first time, leaves no partial
// copy and no temporary file holding space, and once the user frees room for the file the
// next pass succeeds. Needs a tmpfs mounted for the test, so root on Linux; skipped
// otherwise.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <filesystem>
#include <string>

#include "client/layout.h"
#include "client/session.h"
#include "client_fixture.h"
#include "model/core/hash.h"
#include "paired_folder.h"
#include "support/fault_sweep.h"

namespace {

namespace fs = std::filesystem;
using testing_support::compact;
using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::server_entry;
using testing_support::small_content;
using testing_support::write_file;

constexpr std::size_t mib = 1 << 20;

// A tmpfs of `size` bytes over `where`, unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, std::size_t size) : where_(where) {
#ifdef __linux__
    std::string options = "size=" + std::to_string(size) + ",mode=0700";
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
#endif
  }
  ~SmallDisk() {
#ifdef __linux__
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
#endif
  }
  bool mounted() const { return mounted_; }

  // Fills the disk up to `left` free bytes with a file of its own.
  void leave_free(std::size_t left) {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(where_.c_str(), &info), 0);
    auto free = static_cast<off_t>(info.f_bavail * info.f_frsize);
    off_t size = held() + free - static_cast<off_t>(left);
    ASSERT_GE(size, 0);
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
  }
  // Frees `bytes` of what leave_free took, as a user deleting a file would.
  void give_back(std::size_t bytes) {
    ASSERT_GE(held(), static_cast<off_t>(bytes));
    ASSERT_EQ(::truncate(filler().c_str(), held() - static_cast<off_t>(bytes)), 0);
  }

 private:
  // Beside the sync folder's state directory, where no pass looks.
  fs::path filler() const { return where_ / ".verrow" / "filler"; }
  off_t held() const { return fs::exists(filler()) ? static_cast<off_t>(fs::file_size(filler())) : 0; }

  fs::path where_;
  bool mounted_ = false;
};

class FullDisk : public testing_support::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root on Linux)";
    // The mount hid what the fixture made in the folder: its state directory again.
    fs::create_directories(paired_.state_dir);
    fs::permissions(paired_.state_dir, fs::perms::owner_all);
    paired_.write_state({.store_id = "store-1", .files = {}, .pending = std::nullopt});
    paired_.config.invitation.server = server().origin();
    paired_.config.invitation.certificate = server().certificate();
    paired_.write_config();
  }

  // One pass; its error chain, or "success".
  std::string pass() {
    auto session = paired_.open();
    if (!session) return session.error().chain();
    auto done = session->cycle();
    return done ? "success" : done.error().chain();
  }

  PairedFolder paired_;
  SmallDisk disk_{paired_.folder, 16 * mib};  // after the folder, so unmounted before it goes
};

TEST_F(FullDisk, AConflictCopyThatDoesNotFit) {
  // Text without line feeds, so that the scripted server can answer it.
  const std::string mine(3 * mib, 'm');
  const std::string theirs = "the other Mac's version";
  write_file(paired_.folder / "a.txt", mine);
  paired_.write_state(
      {.store_id = "store-1", .files = {{"a.txt", server_entry(3, small_content("agreed"))}}, .pending = std::nullopt});
  model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 5, .files = {}};
  manifest.files["a.txt"] = server_entry(5, small_content(theirs));
  server().answer("GET /v1/manifest", 200, compact(manifest));
  server().answer("PUT /v1/chunks/" + model::hash(mine), 204, "");
  server().answer("POST /v1/commit", 200, compact(server_entry(8, small_content(mine))));
  server().answer("GET /v1/chunks/" + model::hash(theirs), 200, theirs);

  disk_.leave_free(mib);
  std::string failed = pass();
  EXPECT_NE(failed.find("No space left on device"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Input/output error"), std::string::npos) << failed;
  for (const auto& entry : fs::directory_iterator(paired_.folder))
    EXPECT_FALSE(client::layout::is_conflict_copy(entry.path().filename().string(), "a.txt")) << entry.path();
  EXPECT_FALSE(testing_support::temporary_left(paired_.folder));

  // Room for the copy and the recovery copy.
  disk_.give_back(8 * mib);
  EXPECT_EQ(pass(), "success");
  EXPECT_TRUE(read_file(paired_.folder / "a.txt") == theirs);
}

TEST_F(FullDisk, ADownloadThatDoesNotFit) {
  // Two chunks: the chunk cache takes 5 MiB, the assembled file another 5.
  const std::string first(model::chunk_size, 'a'), second(mib, 'b');
  const model::Content content{.hash = model::hash(first + second),
                               .size = first.size() + second.size(),
                               .chunks = {model::hash(first), model::hash(second)}};
  model::Manifest manifest{.protocol = 1, .store_id = "store-1", .revision = 2, .files = {}};
  manifest.files["big.bin"] = server_entry(2, content);
  server().answer("GET /v1/manifest", 200, compact(manifest));
  server().answer("GET /v1/chunks/" + model::hash(first), 200, first);
  server().answer("GET /v1/chunks/" + model::hash(second), 200, second);

  disk_.leave_free(8 * mib);
  std::string failed = pass();
  EXPECT_NE(failed.find("No space left on device"), std::string::npos) << failed;
  EXPECT_FALSE(testing_support::temporary_left(paired_.folder)) << "a partial assembly holds space";
  EXPECT_FALSE(fs::exists(paired_.folder / "big.bin"));

  // A little more than the assembly was short of: enough only if the failed one gave its
  // space back. What the chunk cache holds is not fetched again.
  disk_.give_back(3 * mib);
  EXPECT_EQ(pass(), "success");
  EXPECT_TRUE(read_file(paired_.folder / "big.bin") == first + second);
}

}  // namespace

/*
 * Tests client::scan, describe, describe_local, holds, holds_local and equal_by on real trees
 * built in temporary directories. scan walks a folder and gives a map from relative path to
 * content, iterated in byte order, or one error naming the refused entry. The tests show which
 * names are skipped, which entries are refused and with what message. describe reads a file in
 * chunk_size blocks, and a ReadWatch hook alters the file at a chosen read offset to prove that a
 * file changed mid-read is refused. The last test shows that a look with any single Hashes choice
 * separates matching bytes from differing ones.
 */
#include "client/scan.h"
#include "client/looks.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/block_reader.h"
#include "model/content.h"
#include "model/core/hash.h"
#include "model/fs/fault_injection.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Shown to be the hash of zero bytes at the end of BlockBoundaries.
const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void make_dir(const fs::path& p) { fs::create_directories(p); }
// Argument order is link then target, the reverse of std::filesystem::create_symlink.
void make_link(const fs::path& p, const fs::path& target) { fs::create_symlink(target, p); }

// One tree and its outcome: an empty error means the scan must succeed and list exactly paths.
struct Case {
  const char* label;
  std::function<void(const fs::path&)> build;
  std::vector<std::string> paths;  // expected paths of the scan, when it succeeds
  std::string error;               // expected message, when it fails
};

TEST(Scan, FolderTrees) {
  const Case cases[] = {
      // Accepted.
      {"empty folder", [](const fs::path&) {}, {}, ""},
      {"only skipped names and empty directories",
       [](const fs::path& f) {
         // Skipped: .verrow at the top, .DS_Store at any depth, and files or directories whose
         // names begin with .verrow- (the latter not entered).
         make_dir(f / ".verrow/downloads");
         write_file(f / ".verrow/state.json", "{}");
         write_file(f / ".DS_Store", "x");
         write_file(f / "docs/.DS_Store", "x");
         write_file(f / ".verrow-1234", "x");
         make_dir(f / "docs/.verrow-dir/inner");
         write_file(f / "docs/.verrow-dir/inner/bad:name", "x");  // not entered, so not judged
         // Empty directories add no paths.
         make_dir(f / "empty/nested");
       },
       {}, ""},
      {"ordinary files at every depth",
       [](const fs::path& f) {
         write_file(f / ".gitignore", "x");
         write_file(f / "b.txt", "x");
         write_file(f / "docs/a/deep.txt", "x");
         // Neither this name nor .verrowx is skipped, because the skip match is case-sensitive and
         // needs the dash. Expected paths are in byte order, where capital V sorts before g and v.
         write_file(f / ".VERROW-x", "x");
         write_file(f / ".verrowx", "x");
       },
       {".VERROW-x", ".gitignore", ".verrowx", "b.txt", "docs/a/deep.txt"}, ""},
      // Refused.
      {"state directory below the top", [](const fs::path& f) { make_dir(f / "sub/.verrow"); }, {}, "reserved path: sub/.verrow"},
      {"state directory in capitals", [](const fs::path& f) { make_dir(f / ".VERROW"); }, {}, "reserved path: .VERROW"},
      {"empty directory with a bad name", [](const fs::path& f) { make_dir(f / "a:b"); }, {},
       "filename is not portable to macOS: a:b"},
      {"trailing dot", [](const fs::path& f) { write_file(f / "Notes.", "x"); }, {},
       "filename is not portable to macOS: Notes."},
      {"symbolic link",
       [](const fs::path& f) {
         write_file(f / "docs/real", "x");
         // Refused although its relative target lies inside the folder.
         make_link(f / "docs/link", "real");
       },
       {}, "symbolic link is unsupported; move it outside the shared folder: docs/link"},
      {"symbolic link among large files",  // a file described beside the walk is waited for
       [](const fs::path& f) {
         // 3 << 20 and 2 << 20 bytes, 3 MiB and 2 MiB, are enough for these files to be described
         // beside the walk.
         write_file(f / "media/one.bin", std::string(3 << 20, 'a'));
         write_file(f / "media/two.bin", std::string(2 << 20, 'b'));
         make_link(f / "media/link", "one.bin");
       },
       {}, "symbolic link is unsupported; move it outside the shared folder: media/link"},
      {"dangling symbolic link", [](const fs::path& f) { make_link(f / "gone", "nowhere"); }, {},
       "symbolic link is unsupported; move it outside the shared folder: gone"},
      {"file larger than a commit can describe",
       [](const fs::path& f) {
         write_file(f / "huge.img", "");
         // Growing to one byte past largest_committed_content leaves the file sparse, so no data
         // is written.
         fs::resize_file(f / "huge.img", model::largest_committed_content + 1);  // sparse
       },
       {}, "file is larger than one commit can describe (262118834176 bytes); move it outside the shared folder: huge.img"},
      {"named pipe", [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "pipe").c_str(), 0600), 0); }, {},
       "unsupported special file: pipe"},
      {"socket",
       [](const fs::path& f) {
         // Binding a Unix socket creates a socket file that stays after close, so the scan meets a
         // socket.
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string p = (f / "sock").string();
         // bind needs the path plus room to fit in sun_path.
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         p.copy(addr.sun_path, p.size());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(s);
       },
       {}, "unsupported special file: sock"},
      {"non-UTF-8 name", [](const fs::path& f) { write_file(f / "bad\xff", "x"); }, {}, "non-UTF8 filename"},
      {"non-UTF-8 directory name", [](const fs::path& f) { make_dir(f / "dir\xc3"); }, {}, "non-UTF8 filename"},
      {"NFC and NFD spellings",
       [](const fs::path& f) {
         write_file(f / "caf\xc3\xa9", "x");
         // The two names are different byte spellings of the same word. The message lists them in
         // byte order, as in the case and directory collisions below, where A and D sort before a
         // and d.
         write_file(f / "cafe\xcc\x81", "y");
       },
       {}, "case or Unicode filename collision: cafe\xcc\x81 and caf\xc3\xa9"},
      {"case spellings",
       [](const fs::path& f) {
         write_file(f / "a.txt", "x");
         write_file(f / "A.txt", "y");
       },
       {}, "case or Unicode filename collision: A.txt and a.txt"},
      {"directories differing by case",
       [](const fs::path& f) {
         // The directories collide on their own names even though the files inside them differ.
         write_file(f / "Docs/a", "x");
         write_file(f / "docs/b", "y");
       },
       {}, "case or Unicode filename collision: Docs and docs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh TempDir per case keeps each tree apart.
    TempDir dir;
    c.build(dir.path());
    auto found = client::scan(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(found.has_value()) << found.error().chain();
      std::vector<std::string> paths;
      for (const auto& [rel, content] : *found) paths.push_back(rel);
      EXPECT_EQ(paths, c.paths);
    } else {
      ASSERT_FALSE(found.has_value());
      // The whole chain is compared, so a changed cause would fail too.
      EXPECT_EQ(found.error().chain(), c.error);
    }
  }
}

// A symlink or a regular file at the root is refused with the deletions message, while a missing
// root fails with ENOENT as its OS error.
TEST(Scan, FolderItselfMustBeARealDirectory) {
  TempDir dir;
  make_dir(dir / "real");
  make_link(dir / "link", "real");
  write_file(dir / "file", "x");
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    auto found = client::scan(dir / name);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().chain(), "sync folder unavailable; refusing to interpret as deletions");
  }
  auto missing = client::scan(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(Describe, BlockBoundaries) {
  TempDir dir;
  const std::uint64_t block = model::chunk_size;
  std::string full(block, '\0');
  // Varied byte values (i * 7 + i / 4096, truncated to char) fill the block, so the content is not
  // a single repeated byte.
  for (std::uint64_t i = 0; i < block; ++i) full[i] = static_cast<char>(i * 7 + i / 4096);
  struct Sized {
    const char* label;
    std::string bytes;
    std::vector<std::string> chunks;
  };
  // Empty gives no chunks. One exact block gives one chunk whose hash equals the whole hash. One
  // byte more adds a second chunk of just "z".
  const Sized cases[] = {
      {"empty", "", {}},
      {"one block exactly", full, {model::hash(full)}},
      {"one byte over", full + "z", {model::hash(full), model::hash("z")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "f", c.bytes);
    auto content = client::describe(dir / "f");
    ASSERT_TRUE(content.has_value()) << content.error().chain();
    EXPECT_EQ(content->size, c.bytes.size());
    EXPECT_EQ(content->hash, model::hash(c.bytes));
    EXPECT_EQ(content->chunks, c.chunks);
  }
  EXPECT_EQ(model::hash(""), empty_hash);
}

TEST(Describe, ScanUsesTheSameContent) {
  TempDir dir;
  write_file(dir / "docs/a.txt", "hello");
  // Large files, small ones between them and across directories: some are described
  // beside the walk, and each must still land under its own name.
  const std::vector<std::string> others = {"big/1.bin", "big/2.bin", "big/small.txt", "big/3.bin", "more/4.bin"};
  // Each large file is 1 MiB plus i * 4099 bytes of letter 'a' + i (1048576 bytes of 'a', then
  // 1052675 of 'b', and so on), so no two share content and a mix-up would show.
  for (std::size_t i = 0; i < others.size(); ++i)
    write_file(dir / others[i], others[i].ends_with(".txt") ? "small" : std::string((1 << 20) + i * 4099, 'a' + i));
  auto found = client::scan(dir.path());
  ASSERT_TRUE(found.has_value()) << found.error().chain();
  auto direct = client::describe(dir / "docs/a.txt");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(found->at("docs/a.txt"), *direct);
  EXPECT_EQ(direct->chunks, std::vector<std::string>{model::hash("hello")});
  // Five others plus docs/a.txt make six entries, proving nothing extra was listed.
  EXPECT_EQ(found->size(), others.size() + 1);
  for (const std::string& rel : others) {
    auto own = client::describe(dir / rel);
    ASSERT_TRUE(own.has_value()) << rel;
    EXPECT_EQ(found->at(rel), *own) << rel;
  }
}

TEST(Describe, FileChangedWhileRead) {
  const std::uint64_t block = model::chunk_size;
  struct Change {
    const char* label;
    std::function<void(const fs::path&)> change;
  };
  const Change cases[] = {
      {"appended",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "more";
       }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 10); }},
      {"rewritten in place with a new time",
       [](const fs::path& p) {
         int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "Z", 1, 0), 1);
         // Access time is left alone and modification time is set to 1,000,000 s plus 5 ns. The
         // size stays the same, so only the byte and the time reveal the change.
         timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::path file = dir / "grows";
    // block + 100 bytes guarantees a second read at offset block.
    write_file(file, std::string(block + 100, 'a'));
    std::atomic<bool> changed = false;
    model::Result<model::Content> content;
    {
      // Before the second block is read: the first has been, the rest is still to be.
      model::fault::ReadWatch watch([&](std::uint64_t offset) {
        // exchange makes the change happen once even if offset block is read more than once.
        if (offset == block && !changed.exchange(true)) c.change(file);
      });
      // The watch ends with this block, before the checks run.
      content = client::describe(file);
    }
    // Confirms that the hook fired, so the refusal below proves detection rather than chance.
    EXPECT_TRUE(changed);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().chain(), "file changed while scanning; retrying later");
  }
}

// Links are not followed, and the message carries the full path; a missing file fails with ENOENT.
TEST(Describe, OnlyRegularFiles) {
  TempDir dir;
  write_file(dir / "real", "x");
  make_link(dir / "link", "real");
  make_dir(dir / "sub");
  for (const char* name : {"link", "sub"}) {
    SCOPED_TRACE(name);
    auto content = client::describe(dir / name);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().chain(), "not a regular file: " + (dir / name).string());
  }
  auto missing = client::describe(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(DescribeLocal, AbsentPresentAndRefused) {
  TempDir dir;
  const fs::path& f = dir.path();
  write_file(f / "docs/a.txt", "hello");
  make_dir(f / "docs/sub");
  make_dir(f / "elsewhere");
  write_file(f / "elsewhere/b.txt", "x");
  make_link(f / "linked", "elsewhere");
  // One reader is reused across every call below.
  model::BlockReader reader;
  const client::LocalFolder folder(f);

  // The result is a value wrapped in a Result: an error for a refusal, an empty optional for no
  // file.
  auto present = client::describe_local(reader, folder, "docs/a.txt");
  ASSERT_TRUE(present.has_value()) << present.error().chain();
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ((*present)->hash, model::hash("hello"));

  // A directory, or a file where a parent directory would be, holds no file to describe,
  // and a look before acting finds nothing there either.
  for (const char* absent : {"docs/none.txt", "missing/parent/x.txt", "docs/sub", "docs/a.txt/x"}) {
    SCOPED_TRACE(absent);
    auto r = client::describe_local(reader, folder, absent);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_FALSE(r->has_value());
    // With no content expected, holds_local answers true wherever nothing is there to describe.
    auto none = client::holds_local(reader, folder, absent, std::nullopt, model::Hashes::chunk_ids);
    ASSERT_TRUE(none.has_value()) << none.error().chain();
    EXPECT_TRUE(*none);
  }
  struct Refused {
    const char* rel;
    std::string message;
  };
  // A symlinked directory on the path is refused with the link's full path; a non-portable name is
  // refused without a path.
  const Refused refused[] = {
      {"linked/b.txt", "symlink refused: " + (f / "linked").string()},
      {"a:b", "filename is not portable to macOS"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.rel);
    auto r = client::describe_local(reader, folder, c.rel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), c.message);
  }
}

}  // namespace

// A look computes one hash and answers whether the file holds a known content: the same
// bytes hold it whichever hash is computed; bytes of the same size that differ, in the
// first chunk or the last, and a file of another size do not. An absent file holds only
// the absence of one.
TEST(Holds, OneHashTellsTheContent) {
  TempDir dir;
  const std::string big(model::chunk_size + 10, 'a');
  write_file(dir / "big", big);
  auto known = client::describe(dir / "big");
  ASSERT_TRUE(known) << known.error().chain();
  // The file spans two chunks (chunk_size plus 10 bytes). first differs at byte 5 of chunk 0, last
  // at the final byte of the 10-byte chunk 1.
  std::string first = big, last = big;
  first[5] = 'b';
  last[big.size() - 1] = 'b';
  struct Case {
    const char* label;
    std::string bytes;
    bool holds;
  };
  const Case cases[] = {
      {"the same bytes", big, true},
      {"the first chunk differs", first, false},
      {"the last chunk differs", last, false},
      {"one byte more", big + "a", false},
      {"one byte less", big.substr(1), false},
  };
  model::BlockReader reader;
  for (const Case& c : cases) {
    write_file(dir / "look", c.bytes);
    // Every Hashes choice must give the same answer; the trace prints its integer value.
    for (model::Hashes hashes : {model::Hashes::chunk_ids, model::Hashes::whole, model::Hashes::both}) {
      SCOPED_TRACE(std::string(c.label) + ", hashes " + std::to_string(static_cast<int>(hashes)));
      auto holds = client::holds(reader, dir / "look", *known, hashes);
      ASSERT_TRUE(holds) << holds.error().chain();
      EXPECT_EQ(*holds, c.holds);
      auto looked = client::describe(reader, dir / "look", hashes);
      ASSERT_TRUE(looked) << looked.error().chain();
      // Comparing a fresh look with the known content must agree with holds for the same choice.
      EXPECT_EQ(client::equal_by(*looked, *known, hashes), c.holds);
    }
  }

  const client::LocalFolder folder(dir.path());
  // An absent file holds only the absence of content, and a present file holds only its known
  // content.
  for (std::optional<model::Content> expected : {std::optional<model::Content>(), std::optional(*known)}) {
    SCOPED_TRACE(expected ? "a content expected" : "no file expected");
    auto absent = client::holds_local(reader, folder, "missing", expected, model::Hashes::chunk_ids);
    ASSERT_TRUE(absent) << absent.error().chain();
    EXPECT_EQ(*absent, !expected);
    auto present = client::holds_local(reader, folder, "big", expected, model::Hashes::chunk_ids);
    ASSERT_TRUE(present) << present.error().chain();
    EXPECT_EQ(*present, expected.has_value());
  }
}

/*
 * Tests the file layer: temporary names, replacing a file through a flushed temporary and a
 * rename, the chunk variant that checks a hash, flushing, buffered reads, private directories,
 * directory listings and advisory locks. Some tests fork a child to reach states that one process
 * cannot safely enter for itself: dropped privileges, a file size limit, and a lock held by
 * another process. Each test builds its own TempDir. Most tests end by scanning it with leftovers,
 * so a failed or refused write is shown to remove its temporary file as well as keep the old
 * target.
 */
#include "model/fs/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/core/hash.h"
#include "model/core/side_thread.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::file_mode;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Matches on the prefix alone, not the exact temporary form, so any stray name with the prefix
// counts. Only the direct children of dir are scanned.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".verrow-")) names.push_back(name);
  }
  return names;
}

// Runs `body` in a forked child and returns its exit status (-1 if it did not exit).
int in_child(const std::function<int()>& body) {
  // The child leaves through _exit with the body's value, so it never returns into the test runner
  // or runs the parent's exit handlers. Only the low 8 bits of that value reach WEXITSTATUS, which
  // is why bodies return small codes: 0, an errno or the skip code below.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kept apart from 0 and from the errno values the failure cases expect, so the parent can tell
// "skip this case" from a step's own error.
constexpr int cannot_drop_privileges = 200;

// Permission refusals do not apply to root, which runs the tests in CI: the child becomes
// "nobody" first when it is root.
bool drop_privileges() {
  // The group is changed first because, once the user id is no longer root, setgid would be
  // refused. A caller that is not root is left as it is and counts as success.
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0;
}

// Changes the working directory for the whole process and restores it in the destructor, so an
// assertion that returns early still puts it back.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(TemporaryName, IsThePrefixAndAVersion4Uuid) {
  std::string name = model::temporary_name();
  // Eight characters of prefix, then the 36-character text form of a UUID: 32 hex digits and four
  // hyphens.
  ASSERT_EQ(name.size(), 8u + 36u);
  EXPECT_TRUE(name.starts_with(".verrow-"));
  std::string uuid = name.substr(8);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    SCOPED_TRACE(i);
    // In that text form the hyphens sit at offsets 8, 13, 18 and 23. Every other character must be
    // a lower-case hex digit.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(uuid[i], '-');
    else
      EXPECT_NE(std::string("0123456789abcdef").find(uuid[i]), std::string::npos);
  }
  // Offset 14 holds the version digit. Offset 19 holds the variant digit, which for this variant
  // is one of 8, 9, a or b.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
  // A second call gives another name, so names are neither fixed nor reused.
  EXPECT_NE(model::temporary_name(), name);
}

TEST(TemporaryName, OnlyTheExactFormIsATemporary) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b", true},
      {".verrow-0b5c6f4e-2f7a-4d8e-bc1b-3a2d1e0f9a8b", true},   // variant digit b
      {".verrow-mine.txt", false},                              // a user's name
      {".verrow-keep", false},
      {".verrow-", false},
      {".verrow-0B5C6F4E-2F7A-4D8E-9C1B-3A2D1E0F9A8B", false},  // upper case
      {".verrow-0b5c6f4e-2f7a-3d8e-9c1b-3a2d1e0f9a8b", false},  // version 3
      {".verrow-0b5c6f4e-2f7a-4d8e-7c1b-3a2d1e0f9a8b", false},  // variant digit 7
      {".verrow-0b5c6f4e2f7a-4d8e-9c1b-3a2d1e0f9a8b0", false},  // hyphen misplaced
      {".verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b.json", false},
      {".verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8", false},   // one digit short
      {"x.verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b", false},
      {".Verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8b", false},
      {".verrow-0b5c6f4e-2f7a-4d8e-9c1b-3a2d1e0f9a8g", false},  // not hex
  };
  // Only the exact generated shape is accepted. Other names that merely start with the prefix may
  // belong to a user, and must never be taken for leftovers.
  for (const auto& c : cases) EXPECT_EQ(model::is_temporary_name(c.name), c.temporary) << c.name;
  // Whatever temporary_name produces, is_temporary_name accepts, checked over 100 fresh names.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(model::is_temporary_name(model::temporary_name()));
}

TEST(AtomicBytes, ReplacesFileWithMode0600AndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "file.json";
  write_file(target, "old content that is longer");
  // Starting from 0644 makes the 0600 check meaningful: the new file's mode does not come from the
  // file it replaces.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);

  ASSERT_TRUE(model::atomic_bytes(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicBytes, ACheckBeforeTheRenameSeesTheBytesFlushedAndCanRefuseThem) {
  TempDir dir;
  fs::path target = dir / "chunk";
  write_file(target, "old");
  // The check runs after the temporary is written and flushed but before the rename. The error it
  // returns is passed to the caller unchanged, and the temporary is removed.
  auto refused = model::atomic_bytes(target, "new", [&]() -> model::Status {
    EXPECT_EQ(leftovers(dir.path()).size(), 1u);  // the flushed temporary file, not yet renamed
    return model::fail("wrong hash");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "wrong hash");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // A check that returns an empty Status lets the rename go ahead.
  ASSERT_TRUE(model::atomic_bytes(target, "new", [] { return model::Status(); }));
  EXPECT_EQ(read_file(target), "new");
}

// Only bytes of the right hash reach the target, and only they reach the caller's step
// before the rename; a wrong hash is the outcome even where the write itself fails. Bytes
// that were written and hashed are handed back before the flush, whatever their hash.
TEST(AtomicChunk, StoresOnlyBytesOfTheirOwnHash) {
  TempDir dir;
  const std::string bytes(300000, 'c');  // large enough that a real write takes a while
  const std::string id = model::hash(bytes);
  struct Case {
    const char* label;
    fs::path target;
    std::string id;
    model::Result<bool> outcome;
    bool stored;
    std::string steps;  // "w" once the bytes are written and hashed, "r" just before the rename
  };
  // A wrong hash is a false outcome, not an error. Its bytes are written and hashed, but the step
  // before the rename never runs. Without a parent no temporary can be created, so neither step
  // runs: the wrong hash is still reported as false, while the right hash surfaces the failure to
  // create the file.
  const Case cases[] = {
      {"right hash", dir / "right", id, true, true, "wr"},
      {"wrong hash", dir / "wrong", model::hash("other"), false, false, "w"},
      {"wrong hash, no parent", dir / "none" / "wrong", model::hash("other"), false, false, ""},
      {"right hash, no parent", dir / "none" / "right", id, model::fail("No such file or directory"), false, ""},
  };
  // One side thread serves every case, so it must be usable again after each call.
  model::SideThread hasher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string steps;
    auto outcome = model::atomic_chunk(
        c.target, bytes, c.id, hasher,
        [&] {
          steps += 'r';
          return model::Status();
        },
        [&] { steps += 'w'; });
    // An error and a bool cannot be compared directly. Presence is checked first, then the value
    // or the message.
    ASSERT_EQ(outcome.has_value(), c.outcome.has_value());
    if (outcome) {
      EXPECT_EQ(*outcome, *c.outcome);
    } else {
      EXPECT_EQ(outcome.error().message(), c.outcome.error().message());
    }
    EXPECT_EQ(fs::exists(c.target), c.stored);
    if (c.stored) {
      EXPECT_EQ(read_file(c.target), bytes);
    }
    EXPECT_EQ(steps, c.steps);
  }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicBytes, WritesZeroBytesAsAnEmptyFile) {
  TempDir dir;
  fs::path target = dir / "empty";
  // Zero bytes still produce a regular file, created with the same 0600 mode.
  ASSERT_TRUE(model::atomic_bytes(target, ""));
  ASSERT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(file_mode(target), 0600u);
}

TEST(AtomicBytes, BareFileNameGoesToTheCurrentDirectory) {
  TempDir dir;
  {
    CurrentDirectory cd(dir.path());
    // A bare file name has an empty parent path. The write still works because the current
    // directory stands in for it, and the temporary is created there too.
    ASSERT_TRUE(model::atomic_bytes("bare.txt", "here"));
  }
  EXPECT_EQ(read_file(dir / "bare.txt"), "here");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicBytes, RootHasNoParent) {
  // The root path has no parent to hold a temporary. The call fails with its own message and no
  // system error beneath it.
  auto result = model::atomic_bytes("/", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "missing parent");
  EXPECT_EQ(result.error().cause(), nullptr);
}

TEST(AtomicBytes, MissingParentDirectoryFailsWithNoSuchFile) {
  TempDir dir;
  auto result = model::atomic_bytes(dir / "absent" / "file", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), ENOENT);
  // The failed call does not create the missing directory on its way.
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// Each case makes a different step fail for real: creating the temporary file, writing it,
// renaming it. After each the old target must be intact and no temporary file left.
TEST(AtomicBytes, FailedStepLeavesTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    int expected_errno;
    // setup fills in target, because where the old content lives differs from case to case.
    std::function<void(const fs::path& dir, fs::path& target)> setup;
    std::function<bool()> prepare_child;  // runs in the child before the call
  };
  const Case cases[] = {
      {"parent not writable", EACCES,
       [](const fs::path& dir, fs::path& target) {
         fs::create_directory(dir / "ro");
         target = dir / "ro" / "file";
         write_file(target, "old");
         // Taking write permission away from ro makes creating the temporary there fail with
         // EACCES.
         chmod((dir / "ro").c_str(), 0555);
         chmod(dir.c_str(), 0755);  // so that an unprivileged child can reach it
       },
       drop_privileges},
      {"write beyond the file size limit", EFBIG,
       [](const fs::path& dir, fs::path& target) {
         target = dir / "file";
         write_file(target, "old");
       },
       [] {
         // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal
         // ending the child.
         signal(SIGXFSZ, SIG_IGN);
         // The soft and hard limits are both 4 bytes, so the 4096-byte write crosses them. They
         // are set only in the child, so the test process keeps its own limit.
         rlimit limit{4, 4};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
       }},
      {"rename over a non-empty directory", EISDIR,
       [](const fs::path& dir, fs::path& target) {
         target = dir / "file";
         // Writing target/inside makes target a non-empty directory, so a rename over it fails
         // with EISDIR. The old bytes then live in inside, which is what old_content_file picks.
         write_file(target / "inside", "old");
       },
       [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path target;
    c.setup(dir.path(), target);
    fs::path old_content_file = fs::is_directory(target) ? target / "inside" : target;
    // Each case runs in a child because the user and the file size limit belong to the whole
    // process and must not carry over to later tests.
    int status = in_child([&] {
      if (!c.prepare_child()) return cannot_drop_privileges;
      auto result = model::atomic_bytes(target, std::string(4096, 'n'));
      // A success exits with 0 and a failure exits with its errno, so the parent compares the
      // status directly with expected_errno.
      return result ? 0 : result.error().os_error();
    });
    if (status == cannot_drop_privileges) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(status, c.expected_errno);
    EXPECT_EQ(read_file(old_content_file), "old");
    // Leftovers are searched beside the target, which in the first case is ro rather than dir.
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
  }
}

TEST(FullFlush, ReportsTheSystemError) {
  // -1 is never an open descriptor, so the flush fails and reports the system's EBADF.
  auto result = model::full_flush(-1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), EBADF);
}

TEST(ReadUpTo, FillsTheBufferUntilTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  model::FileDescriptor in(ends[0]), out(ends[1]);
  // Two writes, so the first read returns less than the buffer wants.
  ASSERT_TRUE(model::write_all(out.get(), "abc"));
  ASSERT_TRUE(model::write_all(out.get(), "def"));
  // Closing the write end is what lets the reader see end of file. Without it, the third read
  // would wait forever.
  ASSERT_TRUE(out.close());
  char buffer[4];
  // read_up_to keeps reading until the buffer is full. Here that is 4 bytes taken across both
  // writes: "abc" plus the "d" of "def".
  EXPECT_EQ(model::read_up_to(in.get(), buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(model::read_up_to(in.get(), buffer), 2u) << "short only at the end";
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(model::read_up_to(in.get(), buffer), 0u);

  // A read error comes back as a failed result carrying the system error, not as a count.
  auto failed = model::read_up_to(-1, buffer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_error(), EBADF);
}

TEST(PrivateDir, TightensAnExistingDirectory) {
  TempDir dir;
  fs::create_directory(dir / "d");
  chmod((dir / "d").c_str(), 0755);
  ASSERT_TRUE(model::private_dir(dir / "d"));
  EXPECT_EQ(file_mode(dir / "d"), 0700u);
  ASSERT_TRUE(model::private_dir(dir / "d"));  // again: no error
}

TEST(PrivateDir, CreatesMissingParentsWithTheDefaultMode) {
  TempDir dir;
  // The umask is fixed at 022 so missing parents come out as 0755. It is restored before the
  // assertions, so a failing check cannot leave it changed.
  mode_t mask = umask(022);
  auto result = model::private_dir(dir / "a" / "b" / "c");
  umask(mask);
  ASSERT_TRUE(result);
  EXPECT_EQ(file_mode(dir / "a"), 0755u);
  EXPECT_EQ(file_mode(dir / "a" / "b"), 0755u);
  EXPECT_EQ(file_mode(dir / "a" / "b" / "c"), 0700u);
}

TEST(PrivateDir, RefusesWhatIsNotARealDirectory) {
  TempDir dir;
  fs::create_directory(dir / "target");
  chmod((dir / "target").c_str(), 0755);
  fs::create_directory_symlink(dir / "target", dir / "link");
  write_file(dir / "file", "x");
  // A symbolic link to a directory and a plain file are refused with the same message. The link is
  // not followed, as the mode check on target afterwards shows.
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    fs::path path = dir / name;
    auto result = model::private_dir(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "not a real directory: " + path.string());
  }
  EXPECT_EQ(file_mode(dir / "target"), 0755u);  // the link's target is left alone
}

TEST(PrivateDir, SystemErrorsWhereNothingUsableIsThere) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    fs::path path;
    int expected_errno;
  };
  // An empty path gives ENOENT. A dangling link gives EEXIST, because the name is taken by the
  // link even though nothing exists where it points.
  const Case cases[] = {
      {"empty path", "", ENOENT},
      {"dangling symbolic link", dir / "dangling", EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = model::private_dir(c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_error(), c.expected_errno);
  }
  // The dangling link's target is not created.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A listing by path follows a link to a directory; one by descriptor reads from the start
// each time; a missing directory, a file and a dangling link are the system's errors, and
// only the last counts as nothing there.
TEST(ListDirectory, NamesEveryEntryOnceByPathOrDescriptor) {
  TempDir dir;
  const fs::path listed = dir.path() / "listed";
  fs::create_directory(listed);
  write_file(listed / "a", "");
  fs::create_directory(listed / "b");
  fs::create_symlink(listed, dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const std::vector<std::string> both{"a", "b"};
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };

  // Listing by path follows the link, so both paths give the same two names.
  for (const fs::path& path : {listed, dir.path() / "link"}) {
    SCOPED_TRACE(path.string());
    auto names = model::list_directory(path);
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(sorted(*names), both);
  }
  int fd = ::open(listed.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // FileDescriptor takes ownership of fd and closes it at the end of the test.
  model::FileDescriptor open(fd);
  for (int pass = 0; pass < 2; ++pass) {
    auto names = model::list_directory(open.get());
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(sorted(*names), both);
  }

  EXPECT_EQ(model::list_directory(dir.path() / "missing").error().os_error(), ENOENT);
  EXPECT_EQ(model::list_directory(listed / "a").error().os_error(), ENOTDIR);
  EXPECT_TRUE(model::exists_followed(listed / "a"));
  EXPECT_TRUE(model::exists_followed(dir.path() / "link"));
  // exists_followed looks through links. A dangling link therefore counts as absent, just like a
  // missing name.
  EXPECT_FALSE(model::exists_followed(dir.path() / "dangling"));
  EXPECT_FALSE(model::exists_followed(dir.path() / "missing"));
}

TEST(Lock, SecondHandleFailsUntilTheFirstIsGone) {
  TempDir dir;
  fs::path path = dir / "client.lock";
  {
    auto first = model::lock(path);
    ASSERT_TRUE(first);
    // The lock conflicts even inside one process. The refusal keeps the system's EWOULDBLOCK as
    // its cause.
    auto second = model::lock(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another Verrow process is using this folder");
    ASSERT_NE(second.error().cause(), nullptr);
    EXPECT_EQ(second.error().os_error(), EWOULDBLOCK);

    model::LockHandle moved = std::move(*first);  // the lock travels with the handle
    // Moving the handle does not let go of the lock, so the path is still refused.
    EXPECT_FALSE(model::lock(path));
    auto other = model::lock(dir / "other.lock");
    ASSERT_TRUE(other);
    moved = std::move(*other);  // and is released when another takes its place
    EXPECT_TRUE(model::lock(path));
  }
  // At the end of the scope every handle is gone, so the path can be locked again.
  EXPECT_TRUE(model::lock(path));
  // The lock file is created with mode 0600.
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(Lock, ExcludesAnotherProcess) {
  TempDir dir;
  fs::path path = dir / "server.lock";
  {
    auto held = model::lock(path);
    ASSERT_TRUE(held);
    int status = in_child([&] {
      auto attempt = model::lock(path);
      return !attempt && attempt.error().message() == "another Verrow process is using this folder" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }

  // The other way round: a child holds it until told to end; its end releases it.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto held = model::lock(path);
    char byte = held ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(model::lock(path));
  (void)!write(release[1], &byte, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  // waitpid has returned, so the child has exited, and its exit released the lock.
  EXPECT_TRUE(model::lock(path));
}

TEST(Lock, KeepsAnExistingFileAsItIs) {
  TempDir dir;
  fs::path path = dir / "server.lock";
  write_file(path, "pid 42\n");
  chmod(path.c_str(), 0644);
  auto held = model::lock(path);
  ASSERT_TRUE(held);
  // Locking neither truncates the file nor changes its mode.
  EXPECT_EQ(read_file(path), "pid 42\n");
  EXPECT_EQ(file_mode(path), 0644u);
}

TEST(Lock, OpenErrorIsTheSystemsError) {
  TempDir dir;
  auto result = model::lock(dir / "absent" / "client.lock");
  ASSERT_FALSE(result);
  // Failing to open the file is reported as the bare system error, with no cause beneath it,
  // unlike a lock held by someone else.
  EXPECT_EQ(result.error().os_error(), ENOENT);
  EXPECT_EQ(result.error().cause(), nullptr);
}

}  // namespace

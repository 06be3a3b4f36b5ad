// Relative paths: the path rule, fold keys, set collisions and the checked join.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>

#include "model/paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// One table row: the label that SCOPED_TRACE shows on failure, the input, and the exact outcome
// string. A single string can hold both results because outcome() maps success to "".
struct Case {
  const char* label;
  std::string input;
  std::string expected;  // "" when accepted
};

// Turns a Status into one comparable string: empty when it holds success, otherwise its error
// message. A wrong acceptance and a wrong refusal both then fail the same EXPECT_EQ.
std::string outcome(const model::Status& status) { return status ? "" : status.error().message(); }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 2048 bytes: ten components of 200 bytes and one of 38, joined by "/".
std::string longest_path() {
  // Each pass adds 201 bytes (200 letters plus "/"), so ten passes give 2010, and the last 38
  // bytes make 2048. Each 200-byte component stays under the 240-byte component limit, so only the
  // total length is under test.
  std::string path;
  for (int i = 0; i < 10; ++i) path += std::string(200, 'a' + i) + "/";
  return path + std::string(38, 'z');
}

TEST(ValidatePath, AcceptsPortableNames) {
  // Edge cases sit just inside each limit: a 240-byte component, both in ASCII and in two-byte
  // characters, and a 2048-byte path. Names that only contain or extend the reserved name (a
  // suffix, a prefix, a capitalised "-x" form) are accepted.
  const Case cases[] = {
      {"single name", "a", ""},
      {"nested", "docs/2024/report.pdf", ""},
      {"2048 bytes", longest_path(), ""},
      {"240-byte component of two-byte characters", repeat("\xc3\xa9", 120), ""},
      {"240 ASCII bytes", std::string(240, 'x'), ""},
      {"inner and leading space", " a b", ""},
      {"hidden file", ".profile", ""},
      {"state name in capitals with dash", ".VERROW-x", ""},
      {"state name with suffix", ".verrowx", ""},
      {"state name inside a longer name", "x.verrow", ""},
      {"no-break space is no control", "a\xc2\xa0" "b", ""},
      {"U+00A0 right after the C1 range", "\xc2\xa0", ""},
      {"non-ASCII", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(model::validate_path(c.input)), c.expected);
  }
}

TEST(ValidatePath, RefusesWithTheFirstFailingCheck) {
  // The expected strings fix the order of checks. Whole-path checks (empty, length, leading slash,
  // backslash, control bytes) win over component checks, as "a//b\\c" shows. Then component
  // structure (empty, ".", "..", over 240 bytes) wins over portability, as "./a:" shows. Among
  // portability and reserved-name failures the earliest component decides: ".verrow/a:" is
  // reserved, "a:b/.verrow" is not portable.
  const Case cases[] = {
      {"empty", "", "unsupported path"},
      {"2049 bytes", longest_path() + "z", "unsupported path"},
      {"leading slash", "/a", "unsupported path"},
      {"backslash", "a\\b", "unsupported path"},
      {"backslash after a bad component", "a//b\\c", "unsupported path"},
      {"U+0085", "a\xc2\x85", "unsupported path"},
      {"U+009F", "\xc2\x9f", "unsupported path"},
      {"U+0080", "\xc2\x80", "unsupported path"},
      {"DEL", "a\x7f", "unsupported path"},
      {"tab", "a\tb", "unsupported path"},
      {"NUL", std::string("a\0b", 3), "unsupported path"},
      {"U+001F", "a\x1f", "unsupported path"},
      {"empty component", "a//b", "unsupported path component"},
      {"trailing slash", "a/", "unsupported path component"},
      {"dot", "./a", "unsupported path component"},
      {"dot dot", "a/../b", "unsupported path component"},
      {"final dot", "a/.", "unsupported path component"},
      {"241-byte component", std::string(241, 'x'), "unsupported path component"},
      {"dot before a colon", "./a:", "unsupported path component"},
      {"trailing dot", "Notes.", "filename is not portable to macOS"},
      {"trailing space", "Notes ", "filename is not portable to macOS"},
      {"colon", "a:b", "filename is not portable to macOS"},
      {"three dots", "...", "filename is not portable to macOS"},
      {"colon deeper", "docs/a:b", "filename is not portable to macOS"},
      {"colon before a reserved name", "a:b/.verrow", "filename is not portable to macOS"},
      {"state directory", ".verrow", "reserved path"},
      {"state directory in capitals, deeper", "docs/.VERROW", "reserved path"},
      {"state directory mixed case as a parent", "a/.VeRrOw/b", "reserved path"},
      {"temporary-file prefix", ".verrow-x", "reserved path"},
      {"bare temporary-file prefix", "a/.verrow-", "reserved path"},
      {"reserved before a bad component", ".verrow/a:", "reserved path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(model::validate_path(c.input)), c.expected);
  }
}

TEST(FoldKey, NormalisesThenLowersEachCharacterAlone) {
  // Each character is lowered on its own, so a capital sigma at a word's end becomes the ordinary
  // small sigma, not the final form. Normalisation composes a base letter with a following mark,
  // but "E/" plus a mark shows that no composition happens across a slash. Bytes that are not
  // UTF-8 pass through, with only ASCII letters lowered.
  const Case cases[] = {
      {"ASCII", "Docs/README.Txt", "docs/readme.txt"},
      {"precomposed", "CAF\xc3\x89", "caf\xc3\xa9"},
      {"decomposed becomes composed", "Cafe\xcc\x81", "caf\xc3\xa9"},
      {"capital sigma, also at a word's end", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},
      {"lone capital sigma", "\xce\xa3", "\xcf\x83"},
      {"capital I with dot above expands", "\xc4\xb0", "i\xcc\x87"},
      {"no Turkish rule for I", "I", "i"},
      {"Kelvin sign is K", "\xe2\x84\xaa", "k"},
      {"Angstrom sign is A with ring", "\xe2\x84\xab", "\xc3\xa5"},
      {"capital sharp s", "\xe1\xba\x9e", "\xc3\x9f"},
      {"sharp s is its own lowercase", "Stra\xc3\x9f" "e", "stra\xc3\x9f" "e"},
      {"final sigma is kept", "\xcf\x82", "\xcf\x82"},
      {"bytes that are not UTF-8 are kept", "A\xff" "B", "a\xff" "b"},
      {"no composition across a slash", "E/\xcc\x81", "e/\xcc\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(model::fold_key(c.input), c.expected);
  }
}

// Like Case, but the input is an ordered list of paths, because the order decides which collision
// is reported.
struct SetCase {
  const char* label;
  std::vector<std::string> paths;
  std::string expected;
};

TEST(ValidatePathSet, AcceptsSetsWithoutCollisions) {
  // A final sigma and a small sigma stay distinct after folding, so spellings that differ only in
  // that letter do not collide.
  const SetCase cases[] = {
      {"empty", {}, ""},
      {"one", {"a"}, ""},
      {"shared directory, one spelling", {"Docs/a", "Docs/b", "Docs/c/d"}, ""},
      {"different names", {"A.txt", "B.txt", "a.txt.bak"}, ""},
      {"file beside a longer name", {"a", "ab/c"}, ""},
      {"final sigma is another letter", {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"}, ""},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(model::validate_path_set(c.paths)), c.expected);
  }
}

TEST(ValidatePathSet, RefusesTheFirstCollisionInTheGivenOrder) {
  // A directory collision names only the clashing prefixes ("Docs and docs"), not the whole paths.
  // The last row shows that case and Unicode collisions are reported before a file/directory
  // collision that comes earlier in the list. The two rows with "b:" show that path validity and
  // case collisions are checked together, in list order.
  const SetCase cases[] = {
      {"case", {"A.txt", "a.txt"}, "case or Unicode filename collision: A.txt and a.txt"},
      {"NFD before NFC in byte order",
       {"cafe\xcc\x81", "caf\xc3\xa9"},
       "case or Unicode filename collision: cafe\xcc\x81 and caf\xc3\xa9"},
      {"directories differing by case", {"Docs/a", "docs/b"}, "case or Unicode filename collision: Docs and docs"},
      {"last components differing by case", {"a/B", "a/b"}, "case or Unicode filename collision: a/B and a/b"},
      {"capital sigma at the end", {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x83"},
       "case or Unicode filename collision: \xce\x9f\xce\xa3 and \xce\xbf\xcf\x83"},
      {"dotted capital I", {"i\xcc\x87", "\xc4\xb0"}, "case or Unicode filename collision: i\xcc\x87 and \xc4\xb0"},
      {"Kelvin sign", {"K", "\xe2\x84\xaa"}, "case or Unicode filename collision: K and \xe2\x84\xaa"},
      {"file and directory", {"a", "a/b"}, "file/directory collision at a/b"},
      {"directory listed first names the deeper path", {"a/b", "a"}, "file/directory collision at a/b"},
      {"file and deeper directory", {"x/a", "x/a/b/c"}, "file/directory collision at x/a/b/c"},
      {"file and directory by case is a case collision", {"A", "a/b"}, "case or Unicode filename collision: A and a"},
      {"file and directory by Unicode form", {"caf\xc3\xa9", "cafe\xcc\x81/x"},
       "case or Unicode filename collision: caf\xc3\xa9 and cafe\xcc\x81"},
      {"invalid path unchanged", {"a", "/b"}, "unsupported path"},
      {"invalid path before a later collision", {"A", "b:", "a"}, "filename is not portable to macOS"},
      {"collision before a later invalid path", {"A", "a", "b:"}, "case or Unicode filename collision: A and a"},
      {"first pass before second", {"a", "a/b", "B", "b"}, "case or Unicode filename collision: B and b"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(model::validate_path_set(c.paths)), c.expected);
  }
}

// The check of one added path must say exactly what the whole set's check says for the
// held paths but that one in byte order, followed by it.
std::string whole_set_outcome(const std::set<std::string>& held, const std::string& added) {
  // std::set iterates in byte order, so the held paths come first in that order, then the added
  // one. The added path is skipped among the held ones so that re-adding a held path is not
  // reported as a collision with itself.
  std::vector<std::string> order;
  for (const std::string& path : held)
    if (path != added) order.push_back(path);
  order.push_back(added);
  return outcome(model::validate_path_set(order));
}

TEST(PathSet, AddedPathIsCheckedLikeTheWholeSet) {
  struct Case {
    const char* label;
    std::set<std::string> held;
    std::string added;
    std::string expected;
  };
  // In "above held paths names the first of them", byte order puts "a/x/z" before "a/y", so that
  // path is named. "beside a longer name" shows that a shared byte prefix ("a" and "ab", "a-b") is
  // no directory collision.
  const Case cases[] = {
      {"new name", {"a", "b/c"}, "d", ""},
      {"held path again", {"a", "b/c"}, "b/c", ""},
      {"case of a held file", {"A.txt", "b"}, "a.txt", "case or Unicode filename collision: A.txt and a.txt"},
      {"Unicode form of a held file", {"caf\xc3\xa9"}, "cafe\xcc\x81", "case or Unicode filename collision: caf\xc3\xa9 and cafe\xcc\x81"},
      {"case of a held directory", {"Docs/a"}, "docs/b", "case or Unicode filename collision: Docs and docs"},
      {"below a held file", {"a", "b"}, "a/b/c", "file/directory collision at a/b/c"},
      {"above held paths names the first of them", {"a/y", "a/x/z", "b"}, "a", "file/directory collision at a/x/z"},
      {"above a held path by case", {"A/x"}, "a", "case or Unicode filename collision: A and a"},
      {"beside a longer name", {"ab/c", "a-b"}, "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every held set here is free of collisions, so the result of PathSet::of is dereferenced
    // without a check.
    model::PathSet set = *model::PathSet::of(std::vector<std::string>(c.held.begin(), c.held.end()));
    // Each row is checked twice: against the incremental check, and against the whole-set check,
    // so the two paths cannot drift apart unnoticed.
    EXPECT_EQ(outcome(set.check_added(c.added)), c.expected);
    EXPECT_EQ(whole_set_outcome(c.held, c.added), c.expected);
  }
}

// Random inserts and removals over names that collide in every way, each accepted insert
// kept, each check compared with the whole set's.
TEST(PathSet, StaysInStepWithTheWholeSetThroughChanges) {
  // The names pair up by case, by directory prefix, by Unicode form and by shared byte prefix, so
  // most inserts meet some kind of collision.
  const std::vector<std::string> names = {"a",   "A",   "a/b", "A/b", "a/B", "a/b/c", "b",
                                          "b/a", "B/A", "ab",  "ab/c", "caf\xc3\xa9", "cafe\xcc\x81/x"};
  // A fixed seed keeps the 2000 steps the same on every run, so a failing step number can be
  // reproduced.
  std::mt19937 random(7);
  model::PathSet set;
  std::set<std::string> held;
  for (int step = 0; step < 2000; ++step) {
    const std::string& path = names[random() % names.size()];
    // About one step in three removes a name from both sets. Removing a name that is not held must
    // be harmless in both.
    if (random() % 3 == 0) {
      set.erase(path);
      held.erase(path);
      continue;
    }
    std::string expected = whole_set_outcome(held, path);
    ASSERT_EQ(outcome(set.check_added(path)), expected) << "step " << step << " adding " << path;
    // Only accepted paths are inserted, so the held set never contains a collision, and the
    // whole-set check of the next step stays a valid reference.
    if (expected.empty()) {
      set.insert(path);
      held.insert(path);
    }
  }
}

// A sync folder with a few entries of each kind.
class CheckedJoin : public ::testing::Test {
 protected:
  // The folder is made inside the temporary directory, so tests can also create siblings next to
  // it, such as a link to the folder or a missing root.
  void SetUp() override {
    fs::create_directory(root());
    write_file(root() / "file", "x");
    fs::create_directory(root() / "dir");
    fs::create_directory(root() / "dir" / "sub");
    write_file(root() / "dir" / "inner", "x");
    // The links cover each case the join must refuse: a link to a directory used as a parent, a
    // link to a file used as the target, and a link whose target does not exist.
    fs::create_directory_symlink(root() / "dir", root() / "linkdir");
    fs::create_symlink(root() / "file", root() / "linkfile");
    fs::create_symlink(root() / "nowhere", root() / "dangling");
    // ASSERT stops the test here if the fifo cannot be made, because the fifo row would otherwise
    // fail for the wrong reason.
    ASSERT_EQ(mkfifo((root() / "fifo").c_str(), 0600), 0);
  }
  fs::path root() const { return temp_ / "folder"; }

  // Shadows the free outcome() for join results: the joined path's string on success, the error
  // message on failure. One string comparison then covers both.
  std::string outcome(std::string_view rel, bool create_parents = false) const {
    auto joined = model::checked_join(root(), rel, create_parents);
    if (!joined) return joined.error().message();
    return joined->string();
  }

  TempDir temp_;
};

TEST_F(CheckedJoin, ReturnsThePathUnderTheFolder) {
  // Missing files and missing parents are accepted even without create_parents. The join only
  // checks the entries that already exist.
  const Case cases[] = {
      {"existing file", "file", (root() / "file").string()},
      {"existing nested file", "dir/inner", (root() / "dir/inner").string()},
      {"missing file", "new", (root() / "new").string()},
      {"missing file in an existing directory", "dir/new", (root() / "dir/new").string()},
      {"missing parents", "x/y/z", (root() / "x/y/z").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.input), c.expected);
  }
  EXPECT_FALSE(fs::exists(root() / "x")) << "nothing is created without create_parents";
}

TEST_F(CheckedJoin, RefusesLinksAndWrongEntryTypes) {
  // The symlink message names the link itself, not where it points. "dir/sub" shows that a target
  // must be a regular file when it exists; a directory is refused just like the fifo.
  const Case cases[] = {
      {"invalid path", "a/../file", "unsupported path component"},
      {"link to a directory as a parent", "linkdir/inner", "symlink refused: " + (root() / "linkdir").string()},
      {"link to a file as the target", "linkfile", "symlink refused: " + (root() / "linkfile").string()},
      {"dangling link", "dangling", "symlink refused: " + (root() / "dangling").string()},
      {"file as a parent", "file/y", "parent is not directory"},
      {"directory as the target", "dir/sub", "target is not regular file"},
      {"fifo as the target", "fifo", "target is not regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.input), c.expected);
    // Asking for parents to be created must not change any refusal.
    EXPECT_EQ(outcome(c.input, true), c.expected);
  }
}

TEST_F(CheckedJoin, RefusesARootThatIsNotADirectory) {
  fs::create_directory_symlink(root(), temp_ / "linked-root");
  // A link to the folder is refused even though it leads to a real directory, with the same
  // message as a root that is a regular file.
  auto through_link = model::checked_join(temp_ / "linked-root", "file", false);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message(), "sync folder missing or replaced");

  auto file_root = model::checked_join(root() / "file", "a", false);
  ASSERT_FALSE(file_root);
  EXPECT_EQ(file_root.error().message(), "sync folder missing or replaced");

  // A root that is gone is the file system's own error.
  auto missing = model::checked_join(temp_ / "gone", "a", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST_F(CheckedJoin, CreatesMissingParentsOnlyWhenAsked) {
  // Only the parents x and x/y are made. symlink_status makes sure they are real directories and
  // not links.
  EXPECT_EQ(outcome("x/y/z", true), (root() / "x/y/z").string());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "x")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "x/y")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "x/y/z"))) << "the target itself is never made";

  // umask can only be read by setting it, so it is set and then put back at once. With a mask of
  // 022 the expected mode is 0777 & ~022, which is 0755.
  mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(testing_support::file_mode(root() / "x"), 0777u & ~static_cast<unsigned>(mask));
}

TEST_F(CheckedJoin, MakesNothingForARefusedPath) {
  // The colon in the last component is refused before "made" is created, so no part of the path is
  // created before the whole path passes validation.
  EXPECT_EQ(outcome("made/a:b", true), "filename is not portable to macOS");
  EXPECT_FALSE(fs::exists(root() / "made")) << "the path rule runs before anything is made";
  // The link is found and refused before any directory is made beneath it.
  EXPECT_EQ(outcome("linkdir/made/x", true), "symlink refused: " + (root() / "linkdir").string());
  EXPECT_FALSE(fs::exists(root() / "dir/made")) << "nothing is made through a link";
}

TEST_F(CheckedJoin, ReturnsQueryErrorsUnchanged) {
  // The root user can search any directory, so the permission error cannot happen and the test is
  // skipped.
  if (geteuid() == 0) GTEST_SKIP() << "root searches any directory, so the permission error cannot happen";
  fs::create_directory(root() / "closed");
  fs::permissions(root() / "closed", fs::perms::none);
  auto joined = model::checked_join(root(), "closed/a", false);
  // Permissions are restored before the ASSERT so that an early return still leaves a directory
  // the temporary-directory cleanup can remove.
  fs::permissions(root() / "closed", fs::perms::owner_all);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().os_error(), EACCES);
}

}  // namespace

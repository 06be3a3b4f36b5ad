// Names the client makes on disk: conflict copies and the downloads directory check.

#include "client/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace layout = client::layout;

const std::string device = "Studio-0123";
const std::string uuid = "0b7e2c4e-1f3a-4d5b-9c6d-7e8f9a0b1c2d";
const std::string tag = " (conflict " + device + " " + uuid + ")";

TEST(ConflictPath, StemTagAndExtension) {
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"Report.final.pdf", "Report.final" + tag + ".pdf"},
      {"docs/notes.txt", "docs/notes" + tag + ".txt"},
      {"a/b/c/Makefile", "a/b/c/Makefile" + tag},
      {".profile", ".profile" + tag},
      {"docs/.config.json", "docs/.config" + tag + ".json"},
      {"trailing.", "trailing" + tag + "."},
      {"..", ".." + tag},
      {"x.y.", "x.y" + tag + "."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto got = layout::conflict_path(k.path, device, uuid);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, k.expected);
  }
}

TEST(ConflictPath, StemCutToSeventyCharacters) {
  auto got = layout::conflict_path("dir/" + std::string(100, 'x') + ".txt", device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "dir/" + std::string(70, 'x') + tag + ".txt");

  // Seventy characters of two bytes each: all kept, none split.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\xC3\xA9";  // é
  got = layout::conflict_path(wide + ".md", device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, wide + tag + ".md");

  // Seventy-one: the last one goes, whole.
  got = layout::conflict_path(wide + "\xE2\x82\xAC", device, uuid);  // + €
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, wide + tag);
}

TEST(ConflictPath, LongNamesCutToFitOneComponent) {
  // Each case's stem is cut, at a character boundary, until the whole name is 240 bytes
  // or just under; the tag and the extension stay whole.
  std::string cjk, accented, flags;
  for (int i = 0; i < 76; ++i) cjk += "\xE6\x96\x87";                      // 文
  for (int i = 0; i < 40; ++i) accented += "\xF0\x9D\x90\x80\xCC\x81";  // a letter and a combining acute
  for (int i = 0; i < 40; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // a flag: two code points
  struct Case {
    const char* label;
    std::string stem;
    std::size_t unit;  // bytes of one character of the stem
  } cases[] = {
      {"three-byte characters", cjk, 3},
      {"letters with combining marks", accented, 6},
      {"flags of two code points", flags, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    auto got = layout::conflict_path("docs/" + k.stem + ".txt", device, uuid);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->starts_with("docs/"));
    std::string name = got->substr(5);
    EXPECT_LE(name.size(), 240u);
    EXPECT_GT(name.size() + k.unit, 240u);
    ASSERT_TRUE(name.ends_with(tag + ".txt"));
    std::string stem = name.substr(0, name.size() - tag.size() - 4);
    EXPECT_EQ(stem.size() % k.unit, 0u);
    EXPECT_TRUE(k.stem.starts_with(stem));
    EXPECT_TRUE(layout::is_conflict_copy(*got, "docs/" + k.stem + ".txt"));
  }
  // A longer device id leaves less of the stem; the copy is still recognised as one.
  const std::string long_device(64, 'd');
  auto got = layout::conflict_path(cjk + ".txt", long_device, uuid);
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), 240u);
  EXPECT_TRUE(got->ends_with(" (conflict " + long_device + " " + uuid + ").txt"));
  EXPECT_TRUE(layout::is_conflict_copy(*got, cjk + ".txt"));
  EXPECT_FALSE(layout::is_conflict_copy(*got, "docs/" + cjk + ".txt"));
  EXPECT_FALSE(layout::is_conflict_copy(cjk + " (conflict " + long_device + " " + uuid + ").txt", cjk + ".txt"));
}

TEST(ConflictPath, OnlyAShortExtensionStaysWhole) {
  // What follows the last dot is kept as the extension when it is a file type's few
  // characters; otherwise the whole name is the stem, cut with it.
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a." + std::string(16, 'e'), "a" + tag + "." + std::string(16, 'e')},
      {"a." + std::string(17, 'e'), "a." + std::string(17, 'e') + tag},
      {"Minutes 12.03 notes", "Minutes 12.03 notes" + tag},
      {"Minutes 12.03 notes.txt", "Minutes 12.03 notes" + tag + ".txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = layout::conflict_path("dir/" + k.name, device, uuid);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "dir/" + k.expected);
    EXPECT_TRUE(layout::is_conflict_copy(*got, "dir/" + k.name));
  }
  // 212 bytes whose last dot comes early: cut as a whole, at a character boundary, to
  // fit 240 bytes with the tag (70 characters would not).
  std::string name = "Minutes 12.03 ";
  for (int i = 0; i < 33; ++i) name += "\xE4\xBC\x9A\xE8\xAD\xB0";  // 会議
  auto got = layout::conflict_path(name, device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, name.substr(0, 14 + 55 * 3) + tag);
  EXPECT_TRUE(layout::is_conflict_copy(*got, name));
}

TEST(ConflictPath, WholePathFitsTheLimit) {
  // Eight directories of 240 bytes and a name of 98: 2,026 bytes. The stem gives way
  // until the copy's path is 2,048 bytes or just under.
  std::string parent;
  for (char c = 'a'; c < 'i'; ++c) parent += std::string(240, c) + "/";
  const std::string path = parent + std::string(94, 'n') + ".txt";
  auto got = layout::conflict_path(path, device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, parent + std::string(2048 - parent.size() - tag.size() - 4, 'n') + tag + ".txt");
  EXPECT_TRUE(layout::is_conflict_copy(*got, path));

  // Where not one character of the stem fits, the copy goes up to a directory with room.
  const std::string crowded = parent + std::string(2047 - parent.size() - 6, 'x') + "/n.txt";
  ASSERT_EQ(crowded.size(), 2047u);
  got = layout::conflict_path(crowded, device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, parent + "n" + tag + ".txt");
  EXPECT_TRUE(layout::is_conflict_copy(*got, crowded));
  const std::string in_place = parent + std::string(2047 - parent.size() - 6, 'x') + "/n" + tag + ".txt";
  EXPECT_FALSE(layout::is_conflict_copy(in_place, crowded));
}

TEST(ConflictPath, InADirectoryAbove) {
  // A file whose directory the server replaced by a file: the copy goes above it.
  auto got = layout::conflict_path_in("a/d/f.txt", "a", device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "a/f" + tag + ".txt");
  EXPECT_TRUE(layout::is_conflict_copy_in(*got, "a/d/f.txt", "a"));
  EXPECT_FALSE(layout::is_conflict_copy(*got, "a/d/f.txt"));
  got = layout::conflict_path_in("d/f.txt", "", device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "f" + tag + ".txt");
  EXPECT_TRUE(layout::is_conflict_copy_in(*got, "d/f.txt", ""));
}

TEST(ConflictPath, TextRules) {
  // A stem that is not text is named "file"; the extension stays.
  auto got = layout::conflict_path("dir/bad\xFF.txt", device, uuid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "dir/file" + tag + ".txt");
  // What cannot be mended is refused.
  got = layout::conflict_path("dir\xFF/a.txt", device, uuid);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid conflict filename");
}

TEST(InDownloads, InsideOnly) {
  const std::filesystem::path state = "/sync/.verrow";
  struct Case {
    const char* staged;
    bool inside;
  } cases[] = {
      {"/sync/.verrow/downloads/abc", true},
      {"/sync/.verrow/downloads/chunks/abc", true},
      {"/sync/.verrow/downloads/./abc", true},
      {"/sync/.verrow/downloads", false},
      {"/sync/.verrow/downloads/", false},
      {"/sync/.verrow/downloads/../state.json", false},
      {"/sync/.verrow/downloads/x/../../state.json", false},
      {"/sync/.verrow/downloadsx/abc", false},
      {"/sync/.verrow/recovered/abc", false},
      {"downloads/abc", false},
      {"/etc/passwd", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.staged);
    EXPECT_EQ(layout::in_downloads(state, k.staged), k.inside);
  }
}

TEST(Layout, RecoveryFoldersDifferByUuid) {
  const std::filesystem::path state = "/sync/.verrow";
  EXPECT_EQ(layout::recovery_folder(state, 1700000000, "u1"), "/sync/.verrow/recovered/1700000000-u1");
  EXPECT_NE(layout::recovery_folder(state, 1700000000, "u1"), layout::recovery_folder(state, 1700000000, "u2"));
  EXPECT_EQ(layout::staged_file(state, "ab"), "/sync/.verrow/downloads/ab");
  EXPECT_EQ(layout::chunk_cache_file(state, "cd"), "/sync/.verrow/downloads/chunks/cd");
}

}  // namespace

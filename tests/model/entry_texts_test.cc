/*
 * Tests model::EntryTexts, which holds the text of file entries so that a record's pretty-printed
 * JSON can be produced as pieces instead of being written whole. Each check passes text() a record
 * whose files map is empty and joins the pieces. The result must equal model::json::write of the
 * same record with the files filled in, so the held entries stand in for that record's files
 * member. update() takes a whole map and reports how many pieces it rewrote or dropped, while
 * set() and erase() change one path at a time; both routes must give the same text.
 */
#include "model/entry_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "model/json/json.h"
#include "model/records.h"

namespace {

// A record with members on both sides of its "files", one of them holding a "files" of
// its own, so that only the top-level member can be the one filled in.
struct Around {
  // A Manifest also has a "files" member, so its presence here shows that only the top-level
  // "files" is taken from the held entries and the inner one is written as given.
  std::optional<model::Manifest> before;
  std::map<std::string, model::Entry> files;
  std::string after;
  bool operator==(const Around&) const = default;
};
// The json writer takes its member names and order from this description, which puts "files"
// between two other members so that the pieces must be spliced into the middle of the text.
constexpr auto describe_json(const Around*) {
  using namespace model::json;
  return record("Around", field("before", &Around::before), field("files", &Around::files),
                field("after", &Around::after));
}

// The time is fixed and the device defaults to "mac", so two entries differ only in what a test
// passes.
model::Entry entry(std::uint64_t revision, std::optional<model::Content> content, std::string device = "mac") {
  return {.revision = revision, .content = std::move(content), .device = std::move(device), .time = 1700000000};
}

// Size is 4096 bytes per chunk, and the hash and every chunk id are 64 copies of `digit`; zero
// chunks gives an empty content of size 0.
model::Content content(char digit, std::size_t chunks) {
  return {.hash = std::string(64, digit), .size = 4096 * chunks, .chunks = std::vector(chunks, std::string(64, digit))};
}

// Paths and strings that the writer must escape or that look like the layout itself.
std::map<std::string, model::Entry> tricky_files() {
  // These paths and devices need escaping, hold multi-byte or ill-formed bytes, are empty, or copy
  // a "files" line of the layout, so any piece that is escaped wrongly or matched by its text
  // shows in the comparison.
  return {
      {"plain.txt", entry(1, content('a', 1))},
      {"quote\"and\\backslash", entry(2, content('b', 3), "dev\"ice\\")},
      {"\n  \"files\": {}", entry(3, std::nullopt)},
      {"controls \x01\x1f\t\b\f\r", entry(4, content('c', 0), "\x7f")},
      {"caf\xc3\xa9/\xe2\x84\xaa/\xf0\x9f\x98\x80", entry(5, content('d', 2), "")},
      {"", entry(0, std::nullopt, "\xc3")},
  };
}

// The writer's result is dereferenced without a check, so this is only used on records that write
// without error.
std::string written(const auto& record) { return *model::json::write(record, model::json::Layout::pretty); }

// The text of the pieces, joined as a file holds them.
std::string joined(const model::Result<std::span<const std::string_view>>& pieces) {
  std::string text;
  for (std::string_view piece : pieces.value()) text += piece;
  return text;
}

// Text for a Manifest, for a record with a nested "files", and from an EntryTexts that holds
// nothing must each equal what the writer gives for the filled-in record; with nothing held, that
// record has an empty files map.
TEST(EntryTexts, TextIsWhatTheWriterWrites) {
  model::Manifest manifest{.protocol = 1, .store_id = "store \"1\"", .revision = 5, .files = tricky_files()};
  model::EntryTexts texts;
  texts.update(manifest.files);
  EXPECT_EQ(joined(texts.text(model::Manifest{.protocol = 1, .store_id = "store \"1\"", .revision = 5, .files = {}})),
            written(manifest));

  Around around{.before = model::Manifest{.store_id = "inner", .files = {}}, .files = tricky_files(), .after = "x"};
  EXPECT_EQ(joined(texts.text(Around{.before = around.before, .files = {}, .after = "x"})), written(around));

  model::EntryTexts none;
  EXPECT_EQ(joined(none.text(Around{.before = around.before, .files = {}, .after = "x"})),
            written(Around{.before = around.before, .files = {}, .after = "x"}));
}

TEST(EntryTexts, FollowsChangesOfOneEntryAtATime) {
  model::Manifest manifest{.store_id = "s", .files = tricky_files()};
  // by_update is only ever fed whole maps and by_set only single changes, and at each step both
  // must produce the same text.
  model::EntryTexts by_update, by_set;
  // `changes`: the pieces the update is to write again or drop.
  auto check = [&](const char* step, std::size_t changes) {
    SCOPED_TRACE(step);
    EXPECT_EQ(by_update.update(manifest.files), changes);
    const model::Manifest shell{.protocol = 1, .store_id = "s", .revision = 0, .files = {}};
    EXPECT_EQ(joined(by_update.text(shell)), written(manifest));
    EXPECT_EQ(joined(by_set.text(shell)), written(manifest));
  };
  for (const auto& [path, e] : manifest.files) by_set.set(path, e);
  // At the start every one of the six entries counts as a change; a second update of the same map
  // counts none, and a change of time alone still counts one, so time is part of the held text.
  check("initial", manifest.files.size());
  check("unchanged", 0);
  manifest.files["plain.txt"] = entry(6, content('e', 2));
  by_set.set("plain.txt", manifest.files["plain.txt"]);
  check("changed in place", 1);
  manifest.files["plain.txt"].time += 1;
  by_set.set("plain.txt", manifest.files["plain.txt"]);
  check("changed only in its time", 1);
  manifest.files["a new first"] = entry(7, std::nullopt);
  manifest.files["~ a new last"] = entry(8, content('f', 1));
  by_set.set("a new first", manifest.files["a new first"]);
  by_set.set("~ a new last", manifest.files["~ a new last"]);
  check("added at both ends", 2);
  manifest.files.erase("quote\"and\\backslash");
  manifest.files.erase("~ a new last");
  by_set.erase("quote\"and\\backslash");
  by_set.erase("~ a new last");
  check("removed", 2);
  // Six paths remain after the removals, and the six erase calls below name each of them, so
  // by_set ends up holding nothing, the same as the emptied map.
  const std::size_t left = manifest.files.size();
  manifest.files.clear();
  for (const auto& path : {"", "\n  \"files\": {}", "a new first", "caf\xc3\xa9/\xe2\x84\xaa/\xf0\x9f\x98\x80",
                           "controls \x01\x1f\t\b\f\r", "plain.txt"})
    by_set.erase(path);
  check("emptied", left);
}

// Edits anywhere among the held pieces, one at a time or through a whole update, keep
// the text exact: each edit moves the bytes after it, and a wrong offset would show.
TEST(EntryTexts, EditsInAnyOrderKeepTheTextExact) {
  // The fixed seed gives the same 600 steps on every run, and drawing from only 40 paths makes
  // most steps hit an entry that is already held.
  std::mt19937 random(7);
  model::Manifest manifest{.store_id = "s", .files = {}};
  const model::Manifest shell{.protocol = 1, .store_id = "s", .revision = 0, .files = {}};
  model::EntryTexts texts;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    std::string path = "dir/" + std::to_string(random() % 40);
    switch (random() % 4) {
      case 0:
        manifest.files.erase(path);
        texts.erase(path);
        break;
      // The second erased path may be the one just set, in which case the update sees that entry
      // removed instead of added.
      case 1:  // through an update, with a second path changed beside it
        manifest.files[path] = entry(step, content('a' + step % 6, step % 3));
        manifest.files.erase("dir/" + std::to_string(random() % 40));
        texts.update(manifest.files);
        break;
      default:
        // On one step in five (step % 5 == 0) the entry has no content; step % 3 gives 0 to 2
        // chunks.
        manifest.files[path] = entry(step, step % 5 ? std::optional(content('a' + step % 6, step % 3)) : std::nullopt);
        texts.set(path, manifest.files[path]);
    }
    // ASSERT stops at the first wrong step, whose number the trace shows, so later steps do not
    // pile up errors from the same wrong offset.
    ASSERT_EQ(joined(texts.text(shell)), written(manifest));
  }
}

// A filesystem::path member is written as a string, which lets the writer fail on bytes that are
// not UTF-8.
struct WithPath {
  std::filesystem::path where;
  std::map<std::string, model::Entry> files;
};
constexpr auto describe_json(const WithPath*) {
  using namespace model::json;
  return record("WithPath", field("where", &WithPath::where), field("files", &WithPath::files));
}

// When another member cannot be written, text() must fail with the same message as the writer,
// even while it holds valid entries.
TEST(EntryTexts, FailsLikeTheWriter) {
  model::EntryTexts texts;
  texts.update(tricky_files());
  auto text = texts.text(WithPath{.where = "not \xff UTF-8", .files = {}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace

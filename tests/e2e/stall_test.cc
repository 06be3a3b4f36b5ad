// Ordinary changes that once stopped every later pass of a folder: each, made on one Mac,
// reaches the other within a few passes, and a file written beside it syncs too.

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <set>

#include "client/layout.h"
#include "client/records.h"
#include "model/json_file.h"
#include "support/case_insensitive_view.h"
#include "world.h"

namespace e2e {
namespace {

// 76 three-byte characters and ".txt": 232 bytes, a valid name whose conflict copy needs
// a shorter stem to fit.
std::string long_cjk_name() {
  std::string name;
  for (int i = 0; i < 76; ++i) name += "\xE6\x96\x87";  // 文
  return name + ".txt";
}

struct Stall {
  const char* label;
  std::function<void(World&, Mac& a, Mac& b)> before;  // then both Macs sync
  std::function<void(World&, Mac& a, Mac& b)> change;  // then the Macs sync in turn
  std::map<std::string, std::string> expected;         // the files of both Macs at the end,
                                                       // conflict copies left out
  std::multiset<std::string> copies = {};              // what the conflict copies hold then
  bool case_insensitive = false;                       // both folders on a volume that
                                                       // ignores case, as a Mac's does
};

void PrintTo(const Stall& stall, std::ostream* out) { *out << stall.label; }

bool is_conflict_copy(const std::string& path) { return path.find(" (conflict ") != std::string::npos; }

std::map<std::string, std::string> without_conflict_copies(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return is_conflict_copy(file.first); });
  return files;
}

std::multiset<std::string> conflict_copies(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> copies;
  for (const auto& [path, bytes] : files)
    if (is_conflict_copy(path)) copies.insert(bytes);
  return copies;
}

// "mac-a" and "mac-b", their folders and config files in `base`.
void pair_in(World& world, const fs::path& base) {
  for (const std::string name : {"mac-a", "mac-b"}) {
    fs::path invitation = world.server.invite(name);
    if (!world.server.running()) world.server.start();
    world.macs[name] = std::make_unique<Mac>(invitation, base, name);
  }
}

// A path of 2,026 bytes: eight directories of 240 bytes and a name of 98. Its conflict
// copy fits only with a stem cut below 70 characters.
std::string deep_path() {
  std::string path;
  for (char c = 'a'; c < 'i'; ++c) path += std::string(240, c) + "/";
  return path + std::string(94, 'n') + ".txt";
}

// 212 bytes whose last dot comes early: what follows it is no extension to keep whole.
std::string early_dot_name() {
  std::string name = "Minutes 12.03 ";
  for (int i = 0; i < 33; ++i) name += "\xE4\xBC\x9A\xE8\xAD\xB0";  // 会議
  return name;
}

const std::string cjk = long_cjk_name();

// Leaves `mac` as a process leaves it that stopped right after recording the download of
// `rel`, new to it, as `from` has synced it: the file staged, the replacement pending.
void leave_download_pending(const Mac& mac, const Mac& from, const std::string& rel) {
  auto synced = model::read_json<client::LocalState>(client::layout::state_file(from.state_dir()));
  ASSERT_TRUE(synced) << synced.error().chain();
  const model::Entry target = synced->files.at(rel);
  ASSERT_TRUE(target.content);
  const fs::path staged = client::layout::staged_file(mac.state_dir(), target.content->hash);
  testing_support::write_file(staged, from.read(rel));
  auto state = model::read_json<client::LocalState>(client::layout::state_file(mac.state_dir()));
  ASSERT_TRUE(state) << state.error().chain();
  state->pending = client::Pending{.path = rel, .expected = std::nullopt, .target = target, .staged = staged};
  ASSERT_TRUE(model::write_json(client::layout::state_file(mac.state_dir()), *state));
}

// One case a test, so that each runs beside the others.
class Stalls : public ::testing::TestWithParam<Stall> {};

TEST_P(Stalls, ChangeReachesTheOtherMac) {
  const Stall& s = GetParam();
  World world;
  std::unique_ptr<testing_support::CaseInsensitiveView> volume;  // goes before the world's folder
  if (s.case_insensitive) {
    volume = std::make_unique<testing_support::CaseInsensitiveView>(world.dir / "volume");
    if (!volume->unavailable().empty()) GTEST_SKIP() << volume->unavailable();
    pair_in(world, volume->path());
  } else {
    world.pair({"mac-a", "mac-b"});
  }
  Mac& a = world["mac-a"];
  Mac& b = world["mac-b"];
  s.before(world, a, b);
  a.sync_ok();
  b.sync_ok();
  s.change(world, a, b);
  a.write("beside.txt", "unrelated\n");
  for (int round = 0; round < 2; ++round) {
    a.sync_ok();
    b.sync_ok();
  }
  std::map<std::string, std::string> expected = s.expected;
  expected["beside.txt"] = "unrelated\n";
  EXPECT_EQ(without_conflict_copies(a.files()), expected);
  EXPECT_EQ(conflict_copies(a.files()), s.copies);
  EXPECT_EQ(a.files(), b.files());
}

const Stall stalls[] = {
  {"case-only rename", [](World&, Mac& a, Mac&) { a.write("Notes.txt", "notes\n"); },
   [](World&, Mac& a, Mac&) { fs::rename(a.folder() / "Notes.txt", a.folder() / "notes.txt"); },
   {{"notes.txt", "notes\n"}}},
  {"case-only rename to capitals", [](World&, Mac& a, Mac&) { a.write("notes.txt", "notes\n"); },
   [](World&, Mac& a, Mac&) { fs::rename(a.folder() / "notes.txt", a.folder() / "Notes.txt"); },
   {{"Notes.txt", "notes\n"}}},
  {"directory replaced by a file in one pass", [](World&, Mac& a, Mac&) { a.write("x/f", "in x\n"); },
   [](World&, Mac& a, Mac&) {
     fs::remove_all(a.folder() / "x");
     a.write("x", "x is a file\n");
   },
   {{"x", "x is a file\n"}}},
  {"directory replaced by a file in two passes", [](World&, Mac& a, Mac&) { a.write("x/f", "in x\n"); },
   [](World&, Mac& a, Mac&) {
     fs::remove_all(a.folder() / "x");
     a.sync_ok();
     a.write("x", "x is a file\n");
   },
   {{"x", "x is a file\n"}}},
  {"file replaced by a directory in one pass", [](World&, Mac& a, Mac&) { a.write("x", "x is a file\n"); },
   [](World&, Mac& a, Mac&) {
     a.remove("x");
     a.write("x/f", "in x\n");
   },
   {{"x/f", "in x\n"}}},
  {"conflict on a long name", [](World&, Mac& a, Mac&) { a.write(cjk, "agreed\n"); },
   [](World&, Mac& a, Mac& b) {
     a.write(cjk, "a's edit\n");
     a.sync_ok();
     b.write(cjk, "b's edit\n");
   },
   {{cjk, "a's edit\n"}},
   {"b's edit\n"}},
  {"conflict deep in the tree", [](World&, Mac& a, Mac&) { a.write(deep_path(), "agreed\n"); },
   [](World&, Mac& a, Mac& b) {
     a.write(deep_path(), "a's edit\n");
     a.sync_ok();
     b.write(deep_path(), "b's edit\n");
   },
   {{deep_path(), "a's edit\n"}},
   {"b's edit\n"}},
  {"conflict on a name whose last dot comes early", [](World&, Mac& a, Mac&) { a.write(early_dot_name(), "agreed\n"); },
   [](World&, Mac& a, Mac& b) {
     a.write(early_dot_name(), "a's edit\n");
     a.sync_ok();
     b.write(early_dot_name(), "b's edit\n");
   },
   {{early_dot_name(), "a's edit\n"}},
   {"b's edit\n"}},
  {"edit inside a directory replaced by a file", [](World&, Mac& a, Mac&) { a.write("d/f.txt", "agreed\n"); },
   [](World&, Mac& a, Mac& b) {
     fs::remove_all(a.folder() / "d");
     a.write("d", "d is a file\n");
     a.sync_ok();
     b.write("d/f.txt", "b's edit\n");
   },
   {{"d", "d is a file\n"}},
   {"b's edit\n"}},
  {"conflict version kept while the other Mac edits again",
   [](World&, Mac& a, Mac&) { a.write("f.txt", "agreed\n"); },
   [](World&, Mac& a, Mac& b) {
     b.write("f.txt", "b's edit\n");
     b.sync_ok();
     a.write("f.txt", "a's edit\n");
     a.sync_ok();  // a's edit goes to a conflict copy, b's takes the name
     b.sync_ok();
     // The usual way to keep one's own version: the copy moved back over the file.
     std::vector<std::string> copies = a.conflict_copies_of("f.txt");
     ASSERT_EQ(copies.size(), 1u);
     fs::rename(a.folder() / copies[0], a.folder() / "f.txt");
     b.write("f.txt", "b's second edit\n");
     b.sync_ok();
   },
   {{"f.txt", "b's second edit\n"}},
   {"a's edit\n"}},
  {"folder renamed in case only",
   [](World&, Mac& a, Mac&) {
     a.write("Docs/a.txt", "a\n");
     a.write("Docs/b.txt", "b\n");
   },
   [](World&, Mac& a, Mac&) { fs::rename(a.folder() / "Docs", a.folder() / "docs"); },
   {{"docs/a.txt", "a\n"}, {"docs/b.txt", "b\n"}},
   {},
   true},
  {"folder removed and made again in another case", [](World&, Mac& a, Mac&) { a.write("docs/x.txt", "x\n"); },
   [](World&, Mac& a, Mac& b) {
     fs::remove_all(a.folder() / "docs");
     a.sync_ok();
     b.sync_ok();  // b's volume keeps the emptied docs
     a.write("Docs/new.txt", "new\n");
   },
   {{"Docs/new.txt", "new\n"}},
   {},
   true},
  {"new file in a folder the other Mac renamed in case only",
   [](World&, Mac& a, Mac&) { a.write("Docs/a.txt", "a\n"); },
   [](World&, Mac& a, Mac& b) {
     fs::rename(a.folder() / "Docs", a.folder() / "docs");
     a.sync_ok();
     b.write("Docs/new.txt", "new\n");  // b's volume still spells it Docs
   },
   {{"docs/a.txt", "a\n"}, {"docs/new.txt", "new\n"}},
   {},
   true},
  {"download left pending in a folder made again in another case",
   [](World&, Mac& a, Mac&) { a.write("docs/x.txt", "x\n"); },
   [](World&, Mac& a, Mac& b) {
     fs::remove_all(a.folder() / "docs");
     a.sync_ok();
     b.sync_ok();  // b's volume keeps the emptied docs
     a.write("Docs/new.txt", "new\n");
     a.sync_ok();
     leave_download_pending(b, a, "Docs/new.txt");
   },
   {{"Docs/new.txt", "new\n"}},
   {},
   true},
  {"server root put back from a backup",
   [](World& world, Mac& a, Mac&) {
     a.write("f.txt", "first\n");
     a.sync_ok();
     world.server.stop();
     fs::copy(world.server.root(), world.dir / "backup", fs::copy_options::recursive);
     world.server.start();
     a.write("f.txt", "second\n");
   },
   [](World& world, Mac& a, Mac&) {
     world.server.stop();
     fs::remove_all(world.server.root());
     fs::copy(world.dir / "backup", world.server.root(), fs::copy_options::recursive);
     world.server.start();
     // The restored server takes this as a new revision 2, as the lost "second" was.
     a.sync_ok();
     a.write("f.txt", "third\n");
   },
   {{"f.txt", "third\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Stalls, ::testing::ValuesIn(stalls), [](const auto& info) {
  std::string name = info.param.label;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace e2e

// Ordinary changes that once stopped every later pass of a folder: each, made on one Mac,
// reaches the other within a few passes, and a file written beside it syncs too.

#include <cctype>
#include <functional>
#include <ostream>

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
};

void PrintTo(const Stall& stall, std::ostream* out) { *out << stall.label; }

std::map<std::string, std::string> without_conflict_copies(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return file.first.find(" (conflict ") != std::string::npos; });
  return files;
}

const std::string cjk = long_cjk_name();

// One case a test, so that each runs beside the others.
class Stalls : public ::testing::TestWithParam<Stall> {};

TEST_P(Stalls, ChangeReachesTheOtherMac) {
  const Stall& s = GetParam();
  World world;
  world.pair({"mac-a", "mac-b"});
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
   {{cjk, "a's edit\n"}}},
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

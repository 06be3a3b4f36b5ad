// Which local directories take the server's spelling before a pass decides: those that the
// server spells otherwise in case only and under whose server spelling this Mac has agreed
// on nothing (the other Mac renamed them); not those that this Mac renamed itself.

#include "client/spellings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using model::Content;
using model::Entry;

const Content some{.hash = "h", .size = 1, .chunks = {"h"}};

// Only whether an entry has content matters to these cases; revision and time are fixed.
Entry live() { return {.revision = 1, .content = some, .device = "mac", .time = 1}; }
Entry deleted() { return {.revision = 2, .content = std::nullopt, .device = "mac", .time = 1}; }

// local lists this Mac's scanned paths, server the manifest, base what both Macs last agreed on,
// and expected the directory spellings to adopt.
struct Case {
  const char* label;
  std::vector<std::string> local;
  std::map<std::string, Entry> server;
  std::map<std::string, Entry> base;
  std::set<std::string> expected;
};

TEST(ServerSpellings, OnlyDirectoriesRenamedElsewhereTakeTheServersSpelling) {
  // In the deeper case, base agrees on "docs", so the local "DOCS" keeps its spelling while "sub",
  // renamed elsewhere, takes the server's. The result is "DOCS/sub".
  const Case cases[] = {
      {"renamed on the other Mac, a new file beside", {"Docs/a.txt", "Docs/new.txt"},
       {{"Docs/a.txt", deleted()}, {"docs/a.txt", live()}}, {{"Docs/a.txt", live()}}, {"docs"}},
      {"renamed on both Macs at once: the first to reach the server wins", {"DOCS/a.txt"},
       {{"Docs/a.txt", deleted()}, {"docs/a.txt", live()}}, {{"Docs/a.txt", live()}}, {"docs"}},
      {"renamed here: the pass commits it", {"docs/a.txt"}, {{"Docs/a.txt", live()}}, {{"Docs/a.txt", live()}}, {}},
      {"never agreed on either spelling", {"Docs/mine.txt"}, {{"docs/a.txt", live()}}, {}, {"docs"}},
      {"agreed on the old spelling only as a deletion", {"docs/mine.txt"}, {{"Docs/new.txt", live()}},
       {{"docs/x.txt", deleted()}}, {"Docs"}},
      {"the server's spelling only in a deletion", {"Docs/a.txt"}, {{"docs/a.txt", deleted()}}, {}, {}},
      {"spelled alike", {"docs/a.txt", "docs/b.txt"}, {{"docs/a.txt", live()}}, {{"docs/a.txt", live()}}, {}},
      {"a file's own name is no directory", {"Notes.txt"}, {{"notes.txt", live()}}, {}, {}},
      {"a deeper directory under a kept one", {"DOCS/Sub/mine.txt"},
       {{"docs/sub/a.txt", live()}, {"docs/b.txt", live()}}, {{"docs/b.txt", live()}}, {"DOCS/sub"}},
      {"both levels renamed elsewhere", {"Docs/Sub/mine.txt"}, {{"docs/sub/a.txt", live()}}, {}, {"docs", "docs/sub"}},
      {"a directory name within a longer one is its own", {"Docsx/a.txt"}, {{"docs/a.txt", live()}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    client::LocalScan local;
    // Every path gets the same content, since only the paths matter here.
    for (const std::string& path : c.local) local[path] = some;
    model::Manifest manifest{.store_id = "s", .revision = 2, .files = c.server};
    EXPECT_EQ(client::server_spelled_directories(local, manifest, c.base), c.expected);
  }
}

}  // namespace

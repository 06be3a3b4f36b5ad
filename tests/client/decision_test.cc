// The decision table of a sync pass: every rule, and the order in which they are tried.

#include "client/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using client::Action;
using model::Content;
using model::Entry;

Content content(const std::string& name) { return {.hash = name, .size = name.size(), .chunks = {name}}; }
Entry entry(std::uint64_t revision, std::optional<Content> c) {
  return {.revision = revision, .content = std::move(c), .device = "mac", .time = 1};
}

const Content a = content("a");
const Content b = content("b");
const Content c = content("c");

struct Case {
  const char* label;
  std::optional<Content> local;
  std::optional<Entry> remote;
  std::optional<Entry> base;
  Action expected;
};

TEST(Decide, EveryRuleInOrder) {
  const Case cases[] = {
      // In sync, whatever the base says.
      {"equal content, no base", a, entry(3, a), std::nullopt, Action::record},
      {"equal content, stale base", a, entry(3, a), entry(1, b), Action::record},
      {"deletion on server, no local file, no base", std::nullopt, entry(2, std::nullopt), std::nullopt,
       Action::record},
      {"no server entry, no local file, base kept", std::nullopt, std::nullopt, entry(1, a), Action::record},
      {"deleted on both sides", std::nullopt, entry(4, std::nullopt), entry(2, a), Action::record},
      // The local file is what was agreed: whatever the server holds now is newer, even
      // under the agreed revision (a server put back from a backup hands it out again).
      {"only the server changed", a, entry(3, b), entry(2, a), Action::download},
      {"only the server changed, under the agreed revision", a, entry(2, b), entry(2, a), Action::download},
      {"only the server changed, file was deleted at the base", std::nullopt, entry(3, b), entry(2, std::nullopt),
       Action::download},
      // Only this Mac changed: the server still holds the agreed revision and content.
      {"edited here", b, entry(2, a), entry(2, a), Action::upload},
      {"deleted here", std::nullopt, entry(2, a), entry(2, a), Action::upload},
      {"recreated here after an agreed deletion", a, entry(2, std::nullopt), entry(2, std::nullopt),
       Action::upload},
      // Both sides moved, the server perhaps under the agreed revision.
      {"edited here, the server holds other content under the agreed revision", c, entry(2, b), entry(2, a),
       Action::conflict},
      {"deleted here, the server holds other content under the agreed revision", std::nullopt, entry(2, b),
       entry(2, a), Action::download},
      {"deleted here, changed on the server", std::nullopt, entry(3, b), entry(2, a), Action::download},
      {"edited on both sides", c, entry(3, b), entry(2, a), Action::conflict},
      {"edited here, deleted on the server", c, entry(3, std::nullopt), entry(2, a), Action::conflict},
      // No common base.
      {"new on the server", std::nullopt, entry(1, a), std::nullopt, Action::download},
      {"differing files without base", b, entry(1, a), std::nullopt, Action::conflict},
      {"local file against a deletion entry without base", b, entry(1, std::nullopt), std::nullopt,
       Action::conflict},
      // No server entry.
      {"new here", a, std::nullopt, std::nullopt, Action::upload},
      {"server forgot an agreed path", a, std::nullopt, entry(1, a), Action::history_disappeared},
      {"server forgot an agreed path, changed here", b, std::nullopt, entry(1, a), Action::conflict},
      {"server forgot a deletion, file recreated here", b, std::nullopt, entry(1, std::nullopt),
       Action::conflict},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(client::decide(k.local, k.remote ? &*k.remote : nullptr, k.base ? &*k.base : nullptr), k.expected);
  }
}

TEST(Decide, ContentsEqualOnlyWithTheWholeChunkList) {
  Content other_chunks = a;
  other_chunks.chunks = {"x"};
  EXPECT_EQ(client::decide(other_chunks, nullptr, nullptr), Action::upload);
  Entry remote = entry(1, a);
  EXPECT_EQ(client::decide(other_chunks, &remote, nullptr), Action::conflict);
}

}  // namespace

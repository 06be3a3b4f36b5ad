// The decision table of a sync pass: every rule, and the order in which they are tried.

#include "client/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using client::Action;
using client::Decision;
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
  Decision expected;
};

TEST(Decide, EveryRuleInOrder) {
  const Case cases[] = {
      // 1: in sync, whatever the base says.
      {"equal content, no base", a, entry(3, a), std::nullopt, {1, Action::record}},
      {"equal content, stale base", a, entry(3, a), entry(1, b), {1, Action::record}},
      {"deletion on server, no local file, no base", std::nullopt, entry(2, std::nullopt), std::nullopt,
       {1, Action::record}},
      {"no server entry, no local file, base kept", std::nullopt, std::nullopt, entry(1, a), {1, Action::record}},
      {"deleted on both sides", std::nullopt, entry(4, std::nullopt), entry(2, a), {1, Action::record}},
      // 2 and 3: the local file is what was agreed.
      {"unchanged, same revision", a, entry(2, b), entry(2, a), {2, Action::nothing}},
      {"only the server changed", a, entry(3, b), entry(2, a), {3, Action::download}},
      {"only the server changed, file was deleted at the base", std::nullopt, entry(3, b), entry(2, std::nullopt),
       {3, Action::download}},
      // 4: only this Mac changed.
      {"edited here", b, entry(2, a), entry(2, a), {4, Action::upload}},
      {"deleted here", std::nullopt, entry(2, a), entry(2, a), {4, Action::upload}},
      {"recreated here after an agreed deletion", a, entry(2, std::nullopt), entry(2, std::nullopt),
       {4, Action::upload}},
      // 5 and 6: both sides moved.
      {"deleted here, changed on the server", std::nullopt, entry(3, b), entry(2, a), {5, Action::download}},
      {"edited on both sides", c, entry(3, b), entry(2, a), {6, Action::conflict}},
      {"edited here, deleted on the server", c, entry(3, std::nullopt), entry(2, a), {6, Action::conflict}},
      // 7 and 8: no common base.
      {"new on the server", std::nullopt, entry(1, a), std::nullopt, {7, Action::download}},
      {"differing files without base", b, entry(1, a), std::nullopt, {8, Action::conflict}},
      {"local file against a deletion entry without base", b, entry(1, std::nullopt), std::nullopt,
       {8, Action::conflict}},
      // 9 to 11: no server entry.
      {"new here", a, std::nullopt, std::nullopt, {9, Action::upload}},
      {"server forgot an agreed path", a, std::nullopt, entry(1, a), {10, Action::history_disappeared}},
      {"server forgot an agreed path, changed here", b, std::nullopt, entry(1, a), {11, Action::conflict}},
      {"server forgot a deletion, file recreated here", b, std::nullopt, entry(1, std::nullopt),
       {11, Action::conflict}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Decision got = client::decide(k.local, k.remote ? &*k.remote : nullptr, k.base ? &*k.base : nullptr);
    EXPECT_EQ(got.row, k.expected.row);
    EXPECT_EQ(got.action, k.expected.action);
  }
}

TEST(Decide, ContentsEqualOnlyWithTheWholeChunkList) {
  Content other_chunks = a;
  other_chunks.chunks = {"x"};
  Decision got = client::decide(other_chunks, nullptr, nullptr);
  EXPECT_EQ(got.row, 9);
  Entry remote = entry(1, a);
  got = client::decide(other_chunks, &remote, nullptr);
  EXPECT_EQ(got.row, 8);
}

}  // namespace

// Commits, the manifest and the history of an account store.

#include "server/commit_route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "model/core/hash.h"
#include "model/json/json.h"
#include "model/json_file.h"
#include "server/apply.h"
#include "server/chunk_routes.h"
#include "accounts/server_files.h"
#include "server_root.h"
#include "support/temp_dir.h"

namespace {

using handler_tests::bearer;
using handler_tests::content_of;
using handler_tests::ServerRoot;
using handler_tests::upload;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Every refusal that is not a revision conflict answers 400 with this body. The real reason goes
// only to stderr as one "request failed: " line, and expect_refused checks both.
constexpr const char* generic = "Request could not be applied; check server log";
// An absent expected revision claims that the path is not yet in the manifest.
constexpr std::optional<std::uint64_t> none = std::nullopt;

// A commit with no content; once accepted, it still takes a revision and leaves an entry without
// content under the path.
model::Commit deletion(std::string path, std::optional<std::uint64_t> expected) {
  return {.path = std::move(path), .expected = expected, .content = std::nullopt};
}

// The owner's device "mac" is held in `token`, and account alice's device "laptop" in `alice`.
// Each test starts from an empty manifest at revision 0.
class CommitRoutes : public testing::Test {
 protected:
  void SetUp() override {
    root.add_account("alice", "alice password 1");
    token = root.add_device("mac");
    alice = root.add_device("laptop", "alice");
    store = root.open();
  }

  // This is the in-memory store of the account keyed "owner". Tests compare its manifest with the
  // disk and set its revision directly; `at` throws if the key is absent.
  server::AccountStore& owner_store() { return store->store.stores.at("owner"); }

  // Uploads the bytes and commits them under `path`; the answer.
  server::Response put(const std::string& path, const std::string& bytes, std::optional<std::uint64_t> expected,
                       const std::string& who = "") {
    // An empty `who` means the owner's device.
    const std::string& device = who.empty() ? token : who;
    // The chunks are uploaded first, so that the commit's chunk checks find them in the store of
    // the device's account.
    upload(*store, device, bytes);
    return handler_tests::commit(*store, bearer(device), {.path = path, .expected = expected, .content = content_of(bytes)});
  }

  // Records a failure unless the answer is a 200 JSON Entry. On a parse failure it returns a
  // default Entry, so the test goes on reporting instead of dereferencing nothing.
  model::Entry entry_of(const server::Response& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.content_type, "application/json");
    auto entry = model::json::read<model::Entry>(answer.body);
    EXPECT_TRUE(entry) << answer.body;
    return entry ? *entry : model::Entry{};
  }

  // Reads the caller's history the same way: 200 and a JSON list, or an empty list after a
  // recorded failure.
  std::vector<model::HistoryRecord> history_of(const std::string& device) {
    auto answer = handler_tests::history(*store, bearer(device));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    auto records = model::json::read<std::vector<model::HistoryRecord>>(answer.body);
    EXPECT_TRUE(records) << answer.body;
    return records ? *records : std::vector<model::HistoryRecord>{};
  }

  // The answer is the generic 400 with exactly this log line, and nothing changed.
  void expect_refused(const model::Commit& commit, const std::string& message) {
    // A snapshot of the whole root, compared afterwards, shows that neither a history file nor
    // manifest.json was written.
    auto before = handler_tests::snapshot(root.root());
    model::Manifest held = owner_store().manifest;
    // Stderr is captured so that the exact log line, and nothing more, can be compared.
    CaptureStderr();
    auto answer = handler_tests::commit(*store, bearer(token), commit);
    EXPECT_EQ(GetCapturedStderr(), "request failed: " + message + "\n");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, generic);
    // The in-memory manifest must also be untouched, not just the files.
    EXPECT_EQ(owner_store().manifest, held);
    EXPECT_EQ(handler_tests::snapshot(root.root()), before);
  }

  ServerRoot root;
  std::string token, alice;
  std::shared_ptr<server::StoreMutex> store;
};

TEST_F(CommitRoutes, FirstCommitWritesHistoryThenManifest) {
  model::Entry entry = entry_of(put("docs/a.txt", "hello", none));
  EXPECT_EQ(entry.revision, 1u);
  EXPECT_EQ(entry.device, "mac");
  EXPECT_EQ(entry.content, content_of("hello"));
  EXPECT_GT(entry.time, 0u);

  // History files are named by the revision padded to 20 digits, as HistoryNames also checks.
  auto file = root.root() / "history" / "00000000000000000001.json";
  auto record = model::read_json<model::HistoryRecord>(file);
  ASSERT_TRUE(record) << record.error().chain();
  EXPECT_EQ(record->path, "docs/a.txt");
  EXPECT_EQ(record->entry, entry);
  // The history record is readable by its owner only.
  EXPECT_EQ(testing_support::file_mode(file), 0600u);

  auto on_disk = model::read_json<model::Manifest>(root.root() / "manifest.json");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, owner_store().manifest);
  EXPECT_EQ(on_disk->revision, 1u);
  EXPECT_EQ(on_disk->files.at("docs/a.txt"), entry);

  auto answer = handler_tests::manifest(*store, bearer(token));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(model::json::read<model::Manifest>(answer.body), *on_disk);
  // An unknown token gets 401 from the manifest route as well.
  EXPECT_EQ(handler_tests::manifest(*store, bearer("nope")).status, 401u);
}

// Expected must be absent exactly when the path has no entry, including a deletion entry.
// Otherwise it must equal the entry's revision, and any mismatch is a 409 that logs nothing and
// writes nothing.
TEST_F(CommitRoutes, ExpectedRevisionRule) {
  entry_of(put("a", "one", none));                                              // revision 1
  entry_of(handler_tests::commit(*store, bearer(token), deletion("gone", none)));       // 2: a fresh deletion entry
  struct Case {
    const char* label;
    model::Commit commit;
    bool accepted;
  } cases[] = {
      {"new path, expected given", deletion("b", 0), false},
      {"known path, expected absent", deletion("a", none), false},
      {"known path, stale revision", deletion("a", 0), false},
      {"known path, future revision", deletion("a", 2), false},
      {"deletion entry, expected absent", deletion("gone", none), false},
      {"deletion entry, its revision", deletion("gone", 2), true},
      {"known path, its revision", deletion("a", 1), true},
  };
  // The cases share one store, so the two accepted ones come last. Had "gone" been deleted first,
  // at revision 3, the cases that name revision 2 would be judging a changed state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto before = handler_tests::snapshot(root.root());
    // The revision is read per case: the first accepted case expects 2→3, the second 3→4.
    std::uint64_t revision = owner_store().manifest.revision;
    CaptureStderr();
    auto answer = handler_tests::commit(*store, bearer(token), c.commit);
    // Conflicts are ordinary answers and are not logged.
    EXPECT_EQ(GetCapturedStderr(), "");
    if (c.accepted) {
      EXPECT_EQ(entry_of(answer).revision, revision + 1);
    } else {
      EXPECT_EQ(answer.status, 409u);
      EXPECT_EQ(answer.body, "File changed; rescan required");
      EXPECT_EQ(handler_tests::snapshot(root.root()), before);
    }
  }
}

// Deleting a path the manifest never had is accepted and still records an entry, with no content,
// at revision 1.
TEST_F(CommitRoutes, DeletionOfANewPathMakesADeletionEntry) {
  model::Entry entry = entry_of(handler_tests::commit(*store, bearer(token), deletion("never/seen", none)));
  EXPECT_EQ(entry.revision, 1u);
  EXPECT_FALSE(entry.content);
  EXPECT_EQ(owner_store().manifest.files.at("never/seen"), entry);
}

// Three commits set this up: Docs/Readme.txt at revision 1, the NFC café at 2, and the deletion
// entry "dead" at 3.
TEST_F(CommitRoutes, Collisions) {
  entry_of(put("Docs/Readme.txt", "x", none));
  entry_of(put("caf\xC3\xA9", "y", none));  // NFC
  entry_of(handler_tests::commit(*store, bearer(token), deletion("dead", none)));

  // The collision is found per component: the message names the first pair that differs only by
  // case, "Docs and docs".
  expect_refused({.path = "docs/readme.txt", .expected = none, .content = content_of("x")},
                 "case or Unicode filename collision: Docs and docs");
  // The decomposed spelling of the same name collides with the composed one already stored.
  expect_refused({.path = "cafe\xCC\x81", .expected = none, .content = content_of("y")},
                 "case or Unicode filename collision: caf\xC3\xA9 and cafe\xCC\x81");
  // A path below an existing file is refused, because that file would have to be a directory.
  expect_refused({.path = "Docs/Readme.txt/inner", .expected = none, .content = content_of("x")},
                 "file/directory collision at Docs/Readme.txt/inner");
  // A ".." component is refused before any collision check, with its own message.
  expect_refused({.path = "bad/../path", .expected = none, .content = content_of("x")}, "unsupported path component");

  // A deletion never collides, a path never collides with itself, deletion entries not at all.
  EXPECT_EQ(entry_of(handler_tests::commit(*store, bearer(token), deletion("docs/readme.txt", none))).revision, 4u);
  // Docs/Readme.txt is at revision 1, so expected 1 is accepted and the commit takes revision 5.
  EXPECT_EQ(entry_of(put("Docs/Readme.txt", "new", 1)).revision, 5u);
  // "dead" holds only a deletion entry, so a path beneath it does not collide.
  EXPECT_EQ(entry_of(put("dead/inside", "z", none)).revision, 6u);
}

TEST_F(CommitRoutes, ChunkChecks) {
  // Exactly chunk_size bytes make one chunk, so the later `one_more` is two chunks, the second
  // being "b".
  const std::string full(model::chunk_size, 'a');
  const std::string one_more = full + "b";
  EXPECT_EQ(content_of(full).chunks.size(), 1u);
  EXPECT_EQ(entry_of(put("full", full, none)).revision, 1u);
  // Only "b" is uploaded: the first chunk of `one_more` is the same bytes as `full`, already in
  // the store.
  upload(*store, token, "b");
  EXPECT_EQ(entry_of(handler_tests::commit(*store, bearer(token),
                                    {.path = "one-more", .expected = none, .content = content_of(one_more)}))
                .revision,
            2u);
  // An empty file needs no upload.
  EXPECT_EQ(entry_of(put("empty", "", none)).content, content_of(""));

  const std::string short_first(model::chunk_size - 1, 'a');
  upload(*store, token, short_first);
  // The first chunk is one byte short of chunk_size. Every chunk but the last must be full, and
  // that is reported even though the size and hash given do not add up either.
  model::Content shorter{.hash = model::hash(short_first + "b"),
                         .size = model::chunk_size + 1,
                         .chunks = {model::hash(short_first), model::hash("b")}};
  expect_refused({.path = "short", .expected = none, .content = shorter}, "short intermediate chunk");

  model::Content missing = content_of("never uploaded");
  expect_refused({.path = "missing", .expected = none, .content = missing}, "missing chunk");
  // The next chunk is read while one is checked: the first failure in the file's order is
  // the one reported.
  const std::string never = full + "never uploaded";
  expect_refused({.path = "missing second", .expected = none, .content = content_of(never)}, "missing chunk");

  model::Content wrong_size = content_of("b");
  // A one-byte chunk cannot make a size of 2.
  wrong_size.size = 2;
  wrong_size.chunks = {model::hash("b")};
  expect_refused({.path = "size", .expected = none, .content = wrong_size}, "file integrity failure");
  model::Content wrong_hash = content_of("b");
  wrong_hash.hash = model::hash("c");
  expect_refused({.path = "hash", .expected = none, .content = wrong_hash}, "file integrity failure");

  model::Content form = content_of("b");
  // A hash of the wrong form is refused as such, before any chunk is looked at.
  form.hash = "XYZ";
  expect_refused({.path = "form", .expected = none, .content = form}, "invalid content hash");
  form = content_of("b");
  // Two chunks for one byte, and then none, are both the wrong count for the size.
  form.chunks.push_back(model::hash("b"));
  expect_refused({.path = "form", .expected = none, .content = form}, "invalid chunk count");
  form.chunks.clear();
  expect_refused({.path = "form", .expected = none, .content = form}, "invalid chunk count");
  // The size is one byte over 2^40, and the test expects the size limit to be the reason reported.
  form = {.hash = model::hash(""), .size = (std::uint64_t{1} << 40) + 1, .chunks = {}};
  form.chunks.assign(262145, model::hash("b"));
  expect_refused({.path = "form", .expected = none, .content = form}, "file exceeds 1 TiB");

  // A chunk whose bytes no longer match its name fails every commit that lists it.
  testing_support::write_file(root.root() / "chunks" / model::hash("b"), "c");
  expect_refused({.path = "damaged", .expected = none, .content = content_of("b")}, "damaged chunk");
  // The damaged first chunk of `never` is reported ahead of its missing second chunk.
  testing_support::write_file(root.root() / "chunks" / model::hash(full), "c");
  expect_refused({.path = "damaged first", .expected = none, .content = content_of(never)}, "damaged chunk");
}

// A list that names a chunk more than once reads and hashes it once, and gets the answer
// of a check of every place in order.
TEST_F(CommitRoutes, AChunkListedManyTimesIsCheckedOnce) {
  const std::string full(model::chunk_size, 'a');
  upload(*store, token, full);
  upload(*store, token, "b");
  // `a` is uploaded once and listed twice; the store needs no second copy.
  EXPECT_EQ(entry_of(handler_tests::commit(*store, bearer(token),
                                           {.path = "twice", .expected = none, .content = content_of(full + full)}))
                .revision,
            1u);
  EXPECT_EQ(entry_of(handler_tests::commit(*store, bearer(token), {.path = "thrice and b", .expected = none,
                                                                   .content = content_of(full + full + full + "b")}))
                .revision,
            2u);

  model::Content wrong_hash = content_of(full + full);
  // Both chunks are fine, but the whole-file hash names one chunk's bytes.
  wrong_hash.hash = model::hash(full);
  expect_refused({.path = "hash", .expected = none, .content = wrong_hash}, "file integrity failure");
  const std::string a = model::hash(full), b = model::hash("b"), never = model::hash("never uploaded");
  struct Case {
    std::vector<std::string> chunks;
    std::uint64_t size;
    std::string message;
  };
  // The content hash of "x" is wrong in every case, so each message shows which chunk check comes
  // ahead of the whole-file check. For example, {a,a,b} with 2·chunk_size+2 passes the chunk
  // checks and fails only on size and hash.
  const std::vector<Case> cases = {
      {{b, b}, model::chunk_size + 1, "short intermediate chunk"},
      {{a, b, a}, 2 * model::chunk_size + 1, "short intermediate chunk"},
      {{a, a, never}, 2 * model::chunk_size + 1, "missing chunk"},
      {{a, never, a}, 3 * model::chunk_size, "missing chunk"},
      {{a, a, b}, 2 * model::chunk_size + 2, "file integrity failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " of " + std::to_string(c.chunks.size()));
    expect_refused({.path = "case", .expected = none,
                    .content = model::Content{.hash = model::hash("x"), .size = c.size, .chunks = c.chunks}},
                   c.message);
  }

  // Read 20,000 times, the chunk would keep the store mutex for minutes.
  model::Content many{.hash = model::hash("x"), .size = 20'000 * model::chunk_size - 1, .chunks = {}};
  many.chunks.assign(20'000, a);
  auto start = std::chrono::steady_clock::now();
  expect_refused({.path = "many", .expected = none, .content = many}, "file integrity failure");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // The first place that fails is the one reported, damaged before missing.
  testing_support::write_file(root.root() / "chunks" / a, "c");
  expect_refused({.path = "damaged", .expected = none,
                  .content = model::Content{.hash = model::hash("x"), .size = 2 * model::chunk_size + 1,
                                            .chunks = {a, never, a}}},
                 "damaged chunk");
}

TEST_F(CommitRoutes, AccountsCountApart) {
  EXPECT_EQ(entry_of(put("a", "one", none)).revision, 1u);
  EXPECT_EQ(entry_of(put("a", "two", 1)).revision, 2u);
  // Alice's store has its own revisions and its own chunks.
  EXPECT_EQ(entry_of(put("a", "one", none, alice)).revision, 1u);
  // "two" was uploaded only by the owner's device, so alice's commit naming it is refused with
  // 400.
  server::Response foreign = handler_tests::commit(*store, bearer(alice),
                                            {.path = "b", .expected = none, .content = content_of("two")});
  EXPECT_EQ(foreign.status, 400u);
  // Each account's history holds only its own commits: two for the owner, one for alice.
  EXPECT_EQ(history_of(token).size(), 2u);
  EXPECT_EQ(history_of(alice).size(), 1u);
  EXPECT_EQ(model::json::read<model::Manifest>(handler_tests::manifest(*store, bearer(alice)).body)->revision, 1u);
}

TEST_F(CommitRoutes, RevisionExhausted) {
  // At the largest revision there is no next one, and the refusal changes nothing.
  owner_store().manifest.revision = std::numeric_limits<std::uint64_t>::max();
  expect_refused(deletion("a", none), "revision exhausted");
}

TEST_F(CommitRoutes, FailedHistoryWriteChangesNothing) {
  // A plain file where the history directory was makes the history write fail. The manifest is
  // never written, and the revision stays 0.
  std::filesystem::remove_all(root.root() / "history");
  testing_support::write_file(root.root() / "history", "");
  auto before = handler_tests::snapshot(root.root());
  CaptureStderr();
  auto answer = handler_tests::commit(*store, bearer(token), deletion("a", none));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(err.starts_with("request failed: ")) << err;
  EXPECT_EQ(owner_store().manifest.revision, 0u);
  EXPECT_EQ(handler_tests::snapshot(root.root()), before);
}

TEST_F(CommitRoutes, OrphanedHistoryIsHiddenAndReplaced) {
  entry_of(put("a", "one", none));
  // A directory in the manifest's place makes its replacement fail after the history write.
  auto manifest_file = root.root() / "manifest.json";
  std::filesystem::rename(manifest_file, root.root() / "manifest.saved");
  // A non-empty directory in manifest.json's place makes its replacement fail after history record
  // 2 was written.
  std::filesystem::create_directories(manifest_file / "blocker");
  CaptureStderr();
  auto answer = handler_tests::commit(*store, bearer(token), deletion("a", 1));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(err.starts_with("request failed: ")) << err;
  // The real manifest is put back before the store is read again.
  std::filesystem::remove_all(manifest_file);
  std::filesystem::rename(root.root() / "manifest.saved", manifest_file);

  auto orphan = root.root() / "history" / "00000000000000000002.json";
  ASSERT_TRUE(std::filesystem::exists(orphan));
  // Neither memory nor disk advanced: the failed commit left only its history file.
  EXPECT_EQ(owner_store().manifest.revision, 1u);
  EXPECT_EQ(model::read_json<model::Manifest>(manifest_file)->revision, 1u);
  // The listing hides the record numbered beyond the manifest's revision.
  auto records = history_of(token);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].entry.revision, 1u);

  // The next accepted commit takes the orphan's revision and its file.
  model::Entry next = entry_of(put("b", "two", none));
  EXPECT_EQ(next.revision, 2u);
  // The orphan's file now holds the new commit's record.
  EXPECT_EQ(model::read_json<model::HistoryRecord>(orphan)->path, "b");
  EXPECT_EQ(history_of(token).size(), 2u);
}

TEST_F(CommitRoutes, HistoryInRevisionOrder) {
  // Twelve deletions take revisions 1 to 12, so two-digit revisions must still follow the
  // single-digit ones.
  for (int i = 0; i < 12; ++i) entry_of(handler_tests::commit(*store, bearer(token), deletion("p" + std::to_string(i), none)));
  // Strays: other extensions and a bare ".json" are not history files.
  testing_support::write_file(root.root() / "history" / "notes.txt", "junk");
  testing_support::write_file(root.root() / "history" / ".json", "junk");
  // Only a lowercase ".json" marks a history file, so this copy of revision 3 is ignored.
  testing_support::write_file(root.root() / "history" / "00000000000000000003.JSON", "junk");
  auto records = history_of(token);
  ASSERT_EQ(records.size(), 12u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].entry.revision, i + 1);
    EXPECT_EQ(records[i].path, "p" + std::to_string(i));
  }
  EXPECT_EQ(handler_tests::history(*store, bearer("nope")).status, 401u);
}

TEST_F(CommitRoutes, HistoryReadFailures) {
  entry_of(handler_tests::commit(*store, bearer(token), deletion("a", none)));
  auto stray = root.root() / "history" / "stray.json";
  // "stray.json" counts as a history name but is not a valid record. The whole listing then fails
  // and logs that file's path.
  testing_support::write_file(stray, "{}");
  CaptureStderr();
  auto answer = handler_tests::history(*store, bearer(token));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, generic);
  EXPECT_EQ(err, "request failed: invalid " + stray.string() + "\n");

  std::filesystem::remove(stray);
  // With no history directory at all, the listing fails too, rather than answering an empty list.
  std::filesystem::remove_all(root.root() / "history");
  CaptureStderr();
  answer = handler_tests::history(*store, bearer(token));
  err = GetCapturedStderr();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(err.starts_with("request failed: ")) << err;
}

TEST(HistoryNames, Extension) {
  // The revision is zero-padded to 20 digits under root/history.
  EXPECT_EQ(accounts::history_file("/r", 7), "/r/history/00000000000000000007.json");
  // A name qualifies when it ends in lowercase ".json" with something before it, even ".". A bare
  // ".json", another case or a trailing suffix does not qualify.
  for (const char* name : {"00000000000000000001.json", "a.json", "..json", "a.b.json"}) EXPECT_TRUE(accounts::is_history_name(name)) << name;
  for (const char* name : {".json", "..", "a.JSON", "a.json.tmp", "json", "a.", ".verrow-x"})
    EXPECT_FALSE(accounts::is_history_name(name)) << name;
}

}  // namespace

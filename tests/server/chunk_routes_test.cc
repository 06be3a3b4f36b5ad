// GET, HEAD and PUT of chunks, per account.

#include "server/chunk_routes.h"

#include <sys/stat.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "model/core/hash.h"
#include "model/core/text.h"
#include "server_root.h"
#include "support/fault_sweep.h"
#include "support/temp_dir.h"

namespace {

using handler_tests::bearer;
using handler_tests::ServerRoot;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The body of every 400 answer here; the reason goes only to stderr, after request failed.
constexpr const char* generic = "Request could not be applied; check server log";

// Each test starts with an owner device named mac and a laptop linked to alice, and opens the
// store after both are added. owner_chunk is where the owner account keeps a chunk, under chunks
// in the server root.
class ChunkRoutes : public testing::Test {
 protected:
  void SetUp() override {
    root.add_account("alice", "alice password 1");
    owner = root.add_device("mac");
    alice = root.add_device("laptop", "alice");
    store = root.open();
  }
  std::filesystem::path owner_chunk(const std::string& id) { return root.root() / "chunks" / id; }

  ServerRoot root;
  std::string owner, alice;
  std::shared_ptr<server::StoreMutex> store;
};

// Chunks are kept per account: the owner's upload is served back as octet-stream, while alice
// asking for the same id gets a plain-text 404.
TEST_F(ChunkRoutes, StoredOnceAndServedToItsAccountOnly) {
  const std::string bytes = "some chunk bytes";
  const std::string id = model::hash(bytes);
  auto put = handler_tests::put_chunk(*store, bearer(owner), id, bytes);
  EXPECT_EQ(put.status, 204u);
  EXPECT_TRUE(put.body.empty());
  EXPECT_EQ(testing_support::read_file(owner_chunk(id)), bytes);
  EXPECT_EQ(testing_support::file_mode(owner_chunk(id)), 0600u);

  auto got = handler_tests::get_chunk(*store, bearer(owner), id);
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.content_type, "application/octet-stream");
  EXPECT_EQ(got.body, bytes);

  // The same bytes in another account are not there until that account uploads them.
  auto other = handler_tests::get_chunk(*store, bearer(alice), id);
  EXPECT_EQ(other.status, 404u);
  EXPECT_EQ(other.body, "Chunk missing");
  EXPECT_EQ(other.content_type, "text/plain; charset=utf-8");

  // A second upload finds the file and writes nothing.
  struct stat before {}, after {};
  // The same inode before and after shows the second upload left the existing file in place rather
  // than replacing it.
  ASSERT_EQ(::stat(owner_chunk(id).c_str(), &before), 0);
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), id, bytes).status, 204u);
  ASSERT_EQ(::stat(owner_chunk(id).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// The size limit is inclusive: an empty body and one of exactly chunk_size bytes are stored. A
// body of chunk_size + 1 bytes is refused as an integrity failure even though the id is its true
// hash, and no file appears.
TEST_F(ChunkRoutes, SizesAtTheChunkLimit) {
  const std::string empty;
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), model::hash(empty), empty).status, 204u);
  EXPECT_TRUE(std::filesystem::exists(owner_chunk(model::hash(empty))));

  const std::string full(model::chunk_size, 'x');
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), model::hash(full), full).status, 204u);

  const std::string over(model::chunk_size + 1, 'x');
  CaptureStderr();
  auto refused = handler_tests::put_chunk(*store, bearer(owner), model::hash(over), over);
  EXPECT_EQ(GetCapturedStderr(), "request failed: chunk integrity failure\n");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_FALSE(std::filesystem::exists(owner_chunk(model::hash(over))));
}

TEST_F(ChunkRoutes, UploadRefusals) {
  const std::string bytes = "bytes";
  struct Case {
    const char* label;
    std::string id;
  } cases[] = {
      {"capital hex of the right hash", model::ascii_upper(model::hash(bytes))},
      {"another chunk's id", model::hash("other")},
      {"63 characters", model::hash(bytes).substr(1)},
      {"path in the id", "../" + model::hash(bytes).substr(3)},
  };
  // Every id fails against the body, and a capital-hex form of the right hash is refused like a
  // wrong one. None of them leaves a file in chunks, and the client sees only the generic body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureStderr();
    auto answer = handler_tests::put_chunk(*store, bearer(owner), c.id, bytes);
    EXPECT_EQ(GetCapturedStderr(), "request failed: chunk integrity failure\n");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, generic);
  }
  EXPECT_TRUE(std::filesystem::is_empty(root.root() / "chunks"));

  // An unknown token is refused with its own message in the body and nothing on stderr, and no
  // file is written.
  CaptureStderr();
  auto unauthorised = handler_tests::put_chunk(*store, bearer("nope"), model::hash(bytes), bytes);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(unauthorised.status, 401u);
  EXPECT_EQ(unauthorised.body, "Device is not authorised");
  EXPECT_TRUE(std::filesystem::is_empty(root.root() / "chunks"));

  // A chunk already stored answers a wrong body for its id as a wrong body, and stays.
  const std::string other = "other";
  ASSERT_EQ(handler_tests::put_chunk(*store, bearer(owner), model::hash(other), other).status, 204u);
  CaptureStderr();
  // Other bytes sent under a stored chunk's id are still checked and refused, and the stored file
  // keeps its own bytes.
  auto wrong = handler_tests::put_chunk(*store, bearer(owner), model::hash(other), bytes);
  EXPECT_EQ(GetCapturedStderr(), "request failed: chunk integrity failure\n");
  EXPECT_EQ(wrong.status, 400u);
  EXPECT_EQ(model::read_file(owner_chunk(model::hash(other))).value(), other);
}

TEST_F(ChunkRoutes, ReadRefusals) {
  // Ids that are not well formed, whether capital hex, one character short or a path step, are
  // refused on reading. The log says invalid hash and the body is generic.
  for (std::string id : {model::ascii_upper(model::hash("x")), model::hash("x").substr(1), std::string("..")}) {
    SCOPED_TRACE(id);
    CaptureStderr();
    auto answer = handler_tests::get_chunk(*store, bearer(owner), id);
    EXPECT_EQ(GetCapturedStderr(), "request failed: invalid hash\n");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, generic);
  }
  EXPECT_EQ(handler_tests::get_chunk(*store, bearer("nope"), model::hash("x")).status, 401u);

  // Removed by hand, or a directory in its place: missing, and nothing logged.
  const std::string bytes = "gone";
  handler_tests::upload(*store, owner, bytes);
  std::filesystem::remove(owner_chunk(model::hash(bytes)));
  std::filesystem::create_directory(owner_chunk(model::hash("dir")));
  // A well-formed id whose file is gone, or whose path holds a directory, answers 404 quietly,
  // like an ordinary miss.
  for (const std::string& id : {model::hash(bytes), model::hash("dir")}) {
    CaptureStderr();
    auto answer = handler_tests::get_chunk(*store, bearer(owner), id);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(answer.body, "Chunk missing");
  }
}

// Whatever already stands at the chunk's path counts as stored: the PUT answers 204 and leaves the
// directory there.
TEST_F(ChunkRoutes, AnythingAtThePathIsKept) {
  const std::string bytes = "bytes";
  std::filesystem::create_directory(owner_chunk(model::hash(bytes)));
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), model::hash(bytes), bytes).status, 204u);
  EXPECT_TRUE(std::filesystem::is_directory(owner_chunk(model::hash(bytes))));
}

// A chunk uploaded by this process is trusted without hashing, so overwriting its file goes
// unseen. After the store is reopened, the first HEAD hashes it, logs it as damaged and answers
// 404.
TEST_F(ChunkRoutes, ADamagedChunkIsMissingToItsExistenceCheckUntilItIsSentAgain) {
  const std::string bytes = "the chunk as it was sent";
  const std::string id = model::hash(bytes);
  handler_tests::upload(*store, owner, bytes);
  testing_support::write_file(owner_chunk(id), "the chunk as the disk kept it");
  // Stored by this process, it is not hashed again before a restart.
  CaptureStderr();
  EXPECT_EQ(handler_tests::head_chunk(*store, bearer(owner), id).status, 200u);
  EXPECT_EQ(GetCapturedStderr(), "");
  // Dropping the store and opening it again stands for a restart, which forgets which chunks were
  // verified.
  store.reset();
  store = root.open();

  CaptureStderr();
  auto head = handler_tests::head_chunk(*store, bearer(owner), id);
  EXPECT_EQ(GetCapturedStderr(), "damaged chunk: " + id + "\n");
  EXPECT_EQ(head.status, 404u);
  EXPECT_EQ(head.body, "Chunk missing");

  // Other bytes still do not pass for it; its own bytes take its place.
  CaptureStderr();
  // The damaged bytes still fail against the id. The true bytes replace the file in place, with
  // mode 0600 and no temporary file left behind.
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), id, "the chunk as the disk kept it").status, 400u);
  EXPECT_EQ(GetCapturedStderr(), "request failed: chunk integrity failure\n");
  EXPECT_EQ(handler_tests::put_chunk(*store, bearer(owner), id, bytes).status, 204u);
  EXPECT_EQ(testing_support::read_file(owner_chunk(id)), bytes);
  EXPECT_EQ(testing_support::file_mode(owner_chunk(id)), 0600u);
  EXPECT_FALSE(testing_support::temporary_left(root.root() / "chunks"));

  CaptureStderr();
  // Once its true bytes are back, the chunk counts as verified and answers 200 without a log line.
  EXPECT_EQ(handler_tests::head_chunk(*store, bearer(owner), id).status, 200u);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// A chunk stored before the process started is hashed by its first existence check only;
// a commit that finds it damaged makes the next check hash it again.
TEST_F(ChunkRoutes, AnExistenceCheckHashesAChunkOncePerProcess) {
  const std::string bytes = "stored by an earlier run";
  const std::string id = model::hash(bytes);
  handler_tests::upload(*store, owner, bytes);
  store.reset();
  store = root.open();
  CaptureStderr();
  EXPECT_EQ(handler_tests::head_chunk(*store, bearer(owner), id).status, 200u);
  // The first HEAD after reopening hashed the chunk. Damage made after it is not seen: the second
  // HEAD answers 200 with the damaged file's length.
  testing_support::write_file(owner_chunk(id), "damaged after the check");
  auto again = handler_tests::head_chunk(*store, bearer(owner), id);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.content_length(), std::string("damaged after the check").size());

  CaptureStderr();
  // A commit naming the chunk finds the damage and fails. After that the next HEAD hashes the
  // chunk again and reports it missing.
  auto commit = handler_tests::commit(*store, bearer(owner),
                                      {.path = "a", .expected = std::nullopt, .content = handler_tests::content_of(bytes)});
  EXPECT_EQ(commit.status, 400u);
  EXPECT_EQ(GetCapturedStderr(), "request failed: damaged chunk\n");
  CaptureStderr();
  EXPECT_EQ(handler_tests::head_chunk(*store, bearer(owner), id).status, 404u);
  EXPECT_EQ(GetCapturedStderr(), "damaged chunk: " + id + "\n");
}

// A verified chunk's existence check answers from the file's size: no byte is read, so the
// answer has no body, only the length; whatever stands in the file's place is missing.
TEST_F(ChunkRoutes, AnExistenceCheckOfAVerifiedChunkAnswersItsLengthWithoutReadingIt) {
  const std::string bytes(model::chunk_size, 'v');
  const std::string id = model::hash(bytes);
  handler_tests::upload(*store, owner, bytes);
  // For a verified chunk, HEAD reads no bytes: the body stays empty and unread_length carries the
  // file's size.
  auto head = handler_tests::head_chunk(*store, bearer(owner), id);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.content_type, "application/octet-stream");
  EXPECT_TRUE(head.head);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.unread_length, std::optional<std::size_t>(model::chunk_size));
  EXPECT_EQ(handler_tests::get_chunk(*store, bearer(owner), id).body, bytes);

  // Not verified since this process started: read and hashed, the answer's length its body's.
  store.reset();
  store = root.open();
  // After reopening, the first HEAD must read and hash the chunk, so its length comes from the
  // body and unread_length is empty. The second HEAD, now verified, has it set.
  auto first = handler_tests::head_chunk(*store, bearer(owner), id);
  EXPECT_EQ(first.status, 200u);
  EXPECT_FALSE(first.unread_length);
  EXPECT_EQ(first.content_length(), model::chunk_size);
  EXPECT_TRUE(handler_tests::head_chunk(*store, bearer(owner), id).unread_length);

  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> replace;
  } cases[] = {
      {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
      {"a directory in its place", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
  };
  // Each case verifies a chunk by uploading it, then removes its file and may put a directory
  // there. The HEAD answers 404 with no log line and no unread length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string other = std::string("verified, then ") + c.label;
    const std::string other_id = model::hash(other);
    handler_tests::upload(*store, owner, other);
    std::filesystem::remove(owner_chunk(other_id));
    c.replace(owner_chunk(other_id));
    CaptureStderr();
    auto missing = handler_tests::head_chunk(*store, bearer(owner), other_id);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "Chunk missing");
    EXPECT_FALSE(missing.unread_length);
  }
}

// A regular file stands where the chunks directory should be, so creating the chunk fails whatever
// the permissions. The failure is logged on exactly one request failed line, and that file stays
// empty.
TEST_F(ChunkRoutes, FailedWriteLeavesNothing) {
  // A file where the chunk directory should be: the write fails, whoever runs the test.
  std::filesystem::remove_all(root.root() / "chunks");
  testing_support::write_file(root.root() / "chunks", "");
  const std::string bytes = "bytes";
  CaptureStderr();
  auto answer = handler_tests::put_chunk(*store, bearer(owner), model::hash(bytes), bytes);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(err.starts_with("request failed: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(testing_support::read_file(root.root() / "chunks"), "");
}

}  // namespace

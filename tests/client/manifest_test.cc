// Manifests that a real server never sends: a small stand-in on 127.0.0.1 answers
// GET /v1/manifest with whatever a case puts there and nothing else. Each such
// manifest fails the pass before any path is decided, so no local file is touched, nothing
// is sent and state.json stays as it was.

#include <gtest/gtest.h>

#include "model/json/json.h"
#include "paired_folder.h"
#include "support/scripted_server.h"

namespace {

using testing_support::PairedFolder;
using testing_support::read_file;
using testing_support::write_file;

// The stand-in listens where the paired folder's config points.
struct StandIn : testing_support::ScriptedServer {
  // It listens on the port the paired folder's config names and presents test_certificate(), the
  // same certificate PairedFolder puts in its invitation.
  explicit StandIn(const PairedFolder& paired)
      : ScriptedServer(paired.port, testing_support::test_certificate()) {}

  // The body is sent as given with status 200, so broken JSON or hostile paths reach the client
  // verbatim.
  void answer_manifest(const std::string& manifest) { answer("GET /v1/manifest", 200, manifest); }
  // Whether every request since the last look fetched the manifest: nothing was uploaded,
  // fetched or committed.
  void expect_only_manifests() {
    for (const auto& seen : take_requests()) EXPECT_EQ(seen.method + " " + seen.path, "GET /v1/manifest");
  }
};

// `files` is pasted in raw, so callers join entries with commas. For example, ("store-1", 1, "")
// gives {"protocol":1,"store_id":"store-1","revision":9,"files":{}}. The pairing in PairedFolder
// uses store-1 and protocol 1, so only those values pass the identity check.
std::string manifest_json(const std::string& store_id, std::uint32_t protocol, const std::string& files) {
  return R"({"protocol":)" + std::to_string(protocol) + R"(,"store_id":")" + store_id + R"(","revision":9,"files":{)" +
         files + "}}";
}

// The path goes in unescaped, so "../escape.txt" arrives exactly as written. The content is a
// single chunk from small_content, with revision 1, device "d" and time 1.
std::string live(const std::string& path, const std::string& bytes) {
  auto c = testing_support::small_content(bytes);
  return "\"" + path + R"(":{"revision":1,"content":{"hash":")" + c.hash + R"(","size":)" + std::to_string(c.size) +
         R"(,"chunks":[")" + c.chunks[0] + R"("]},"device":"d","time":1})";
}

TEST(UntrustedManifest, FailsThePassBeforeAnyPathIsDecided) {
  struct Case {
    const char* label;
    std::string answer;
    // The collision cases need the local spelling to differ from the served one only in case.
    std::string local;  // a local file "notes.txt" (or "Notes.txt" for the collision case)
    // The whole top-level message is compared, not a substring.
    std::string message;
  } cases[] = {
      {"not JSON", "{\"protocol\":1,", "notes.txt", "unreadable answer to GET /v1/manifest"},
      {"not a manifest", R"({"protocol":1})", "notes.txt", "unreadable answer to GET /v1/manifest"},
      {"another store", manifest_json("store-2", 1, live("notes.txt", "theirs")), "notes.txt",
       "server was replaced; refusing automatic sync"},
      {"another protocol", manifest_json("store-1", 2, live("notes.txt", "theirs")), "notes.txt",
       "server was replaced; refusing automatic sync"},
      {"live paths colliding among themselves",
       manifest_json("store-1", 1, live("a.txt", "1") + "," + live("A.txt", "2")), "notes.txt",
       "case or Unicode filename collision: A.txt and a.txt"},
      {"a live path outside the folder", manifest_json("store-1", 1, live("../escape.txt", "x")), "notes.txt",
       "unsupported path component"},
      {"a live path colliding with a local one", manifest_json("store-1", 1, live("notes.txt", "theirs")), "Notes.txt",
       "case or Unicode filename collision: Notes.txt and notes.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Each case gets a fresh folder and server, so no case sees what another recorded.
    PairedFolder paired;
    StandIn server(paired);
    server.answer_manifest(k.answer);
    write_file(paired.folder / k.local, "mine\n");
    auto session = paired.open();
    ASSERT_TRUE(session) << session.error().chain();
    // The snapshot is taken after opening, so whatever opening writes becomes the baseline and
    // only the pass is judged.
    std::string state_before = paired.state_text();

    auto pass = session->cycle();
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().message(), k.message);
    // "mine\n" differs from every served content, so any download over the file would show here.
    EXPECT_EQ(read_file(paired.folder / k.local), "mine\n");
    EXPECT_EQ(paired.state_text(), state_before);
    server.expect_only_manifests();
    // A failed pass leaves no status file, unlike the quiet pass below, which writes one.
    EXPECT_FALSE(std::filesystem::exists(client::layout::status_file(paired.state_dir)));
  }
}

TEST(UntrustedManifest, AQuietPassOverATrustedOneWritesOnlyTheStatus) {
  PairedFolder paired;
  StandIn server(paired);
  write_file(paired.folder / "notes.txt", "theirs");
  server.answer_manifest(manifest_json("store-1", 1, live("notes.txt", "theirs") + "," +
                                                           R"("old.txt":{"revision":2,"content":null,"device":"d","time":1})"));
  auto session = paired.open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->cycle());
  auto state = paired.read_state();
  EXPECT_EQ(state.files.size(), 2u);
  // The deletion is recorded as an entry without content rather than being left out, which is why
  // the count is two.
  EXPECT_FALSE(state.files.at("old.txt").content);
  std::string recorded = paired.state_text();
  // The write time catches a rewrite that leaves identical bytes, which the text comparison alone
  // would miss.
  auto modified = std::filesystem::last_write_time(client::layout::state_file(paired.state_dir));

  ASSERT_TRUE(session->cycle());
  EXPECT_EQ(paired.state_text(), recorded);
  EXPECT_EQ(std::filesystem::last_write_time(client::layout::state_file(paired.state_dir)), modified);
  std::string status = read_file(client::layout::status_file(paired.state_dir));
  // The status is searched as raw text, so the spacing after the colon must match.
  EXPECT_NE(status.find("\"state\": \"synced\""), std::string::npos) << status;
  server.expect_only_manifests();
}

}  // namespace

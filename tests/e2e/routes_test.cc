// Every route of a real `verrow serve`, over HTTP/1.1 and HTTP/2: answers, bodies and the
// lines on standard error.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/records.h"
#include "support/server.h"
#include "model/account_requests.h"
#include "model/core/hash.h"
#include "model/core/text.h"
#include "support/temp_dir.h"

namespace {

using testing_support::content_of;
using testing_support::json;
using testing_support::parse;
using testing_support::Protocol;
using testing_support::Reply;

// The body of every 400 caused by a server-side failure; expect_failed pairs it with the one log
// line that names the cause.
constexpr const char* generic = "Request could not be applied; check server log";
constexpr const char* text = "text/plain; charset=utf-8";
constexpr const char* owner_password = "owner password 1";

// Each test runs once per Protocol, as instantiated at the end, and gets a fresh LiveServer as a
// fixture member.
class Routes : public testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    client = server.client(GetParam());
    server.remember_secret(owner_password);
  }

  // Every plain answer must carry the text content type and the HTTP version the parameter
  // selects, 1.1 or 2.
  void expect_answer(const Reply& reply, long status, const std::string& body) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.content_type, text);
    EXPECT_EQ(reply.version, GetParam() == Protocol::http1 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2_0);
  }
  // The generic 400, with exactly this line on standard error.
  void expect_failed(const Reply& reply, const std::string& message) {
    expect_answer(reply, 400, generic);
    // Comparing log_until's result with the line itself demands that the next log output be
    // exactly that line.
    EXPECT_EQ(server.log_until("request failed: " + message + "\n"), "request failed: " + message + "\n");
  }

  Reply put_chunk(const std::string& token, const std::string& bytes) {
    // A chunk's path is the hash of its bytes, so a body that does not match its path is refused.
    return client->call({.method = "PUT", .path = "/v1/chunks/" + model::hash(bytes), .body = bytes, .token = token});
  }
  Reply commit(const std::string& token, const model::Commit& body) {
    return client->post_json("/v1/commit", token, json(body));
  }
  // Uploads and commits `bytes` as `path`; the new Entry.
  model::Entry store(const std::string& token, const std::string& path, const std::string& bytes,
                     std::optional<std::uint64_t> expected) {
    // Slices bytes into chunk_size pieces, each PUT before the commit: chunk_size + 1 bytes make
    // one full PUT and one of a single byte, and an empty string makes none.
    for (std::size_t at = 0; at < bytes.size(); at += model::chunk_size)
      EXPECT_EQ(put_chunk(token, bytes.substr(at, model::chunk_size)).status, 204);
    // expected is the revision the caller believes the path has, or nullopt for a path it believes
    // new.
    Reply reply = commit(token, {.path = path, .expected = expected, .content = content_of(bytes)});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json");
    return parse<model::Entry>(reply.body);
  }
  std::string sign_in(const std::string& username, const std::string& password, const std::string& device = "mac") {
    Reply reply = client->post_json("/v1/login", std::nullopt,
                                    json(model::Login{.server_id = server.server_id(), .username = username,
                                                      .password = password, .device = device}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto invitation = parse<model::Invitation>(reply.body);
    server.remember_secret(invitation.token);
    return invitation.token;
  }
  // Gives the owner `owner_password` and makes account `username`: its id.
  std::string make_account(const std::string& username, const std::string& password) {
    server.remember_secret(password);
    // Made with the owner's token, since account creation needs an administrator.
    Reply made = client->post_json("/v1/admin/accounts", server.owner_token(),
                                   json(model::NewAccount{.username = username, .display_name = username,
                                                          .password = password}));
    EXPECT_EQ(made.status, 200) << made.body;
    return parse<model::AccountInfo>(made.body).id;
  }
  void set_owner_password() {
    // current_password is empty because the owner starts with no password, as AccountEndpoints
    // checks.
    Reply set = client->post_json("/v1/account/password", server.owner_token(),
                                  json(model::ChangePassword{.username = "owner", .current_password = "",
                                                             .password = owner_password}));
    ASSERT_EQ(set.status, 200) << set.body;
  }

  testing_support::LiveServer server;
  std::unique_ptr<testing_support::Client> client;
};

TEST_P(Routes, Authentication) {
  // Each case must be refused with 401: the scheme must be exactly Bearer followed by one space
  // and a known token.
  struct Case {
    const char* label;
    std::vector<std::string> headers;
  } refused[] = {
      {"no header", {}},
      {"lower-case scheme", {"Authorization: bearer " + server.owner_token()}},
      {"two spaces", {"Authorization: Bearer  " + server.owner_token()}},
      {"wrong token", {"Authorization: Bearer " + std::string(64, 'a')}},
      {"other scheme", {"Authorization: Basic " + server.owner_token()}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    expect_answer(client->call({.method = "GET", .path = "/v1/manifest", .headers = c.headers}), 401,
                  "Device is not authorised");
  }
  // A 401 leaves no line on standard error.
  server.expect_quiet_log();
  // A lower-case header name is accepted: only the scheme's case matters.
  Reply ok = client->call({.method = "GET", .path = "/v1/manifest", .headers = {"authorization: Bearer " + server.owner_token()}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(parse<model::Manifest>(ok.body).store_id, server.server_id());

  // The body of a JSON route is judged before the token.
  expect_answer(client->post_json("/v1/commit", std::nullopt, ""), 400,
                "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");
  // A well-formed deletion body, so the text/plain content type alone brings the 415.
  auto deletion = json(model::Commit{.path = "a", .expected = std::nullopt, .content = std::nullopt});
  expect_answer(client->call({.method = "POST", .path = "/v1/commit", .body = deletion,
                              .headers = {"Content-Type: text/plain"}, .token = server.owner_token()}),
                415, "Expected request with `Content-Type: application/json`");
  struct Accepted {
    const char* type;
    const char* path;
  } accepted[] = {{"application/json; charset=utf-8", "a"}, {"application/merge-patch+json", "b"}};
  // Parameters after the media type and a +json suffix are both accepted; each case commits a
  // distinct path.
  for (const auto& a : accepted) {
    Reply reply = client->call({.method = "POST", .path = "/v1/commit",
                                .body = json(model::Commit{.path = a.path, .expected = {}, .content = {}}),
                                .headers = {std::string("Content-Type: ") + a.type}, .token = server.owner_token()});
    EXPECT_EQ(reply.status, 200) << a.type << ": " << reply.body;
  }
  // A size given as a string is a type mismatch, reported as 422 with the field's path.
  Reply wrong_type = client->post_json("/v1/commit", server.owner_token(),
                                       R"({"path":"c","expected":null,"content":{"hash":"x","size":"1","chunks":[]}})");
  EXPECT_EQ(wrong_type.status, 422);
  EXPECT_TRUE(wrong_type.body.starts_with("Failed to deserialize the JSON body into the target type: content.size: "))
      << wrong_type.body;
  server.expect_quiet_log();
}

TEST_P(Routes, Chunks) {
  const std::string bytes = "chunk bytes";
  const std::string id = model::hash(bytes);
  Reply put = put_chunk(server.owner_token(), bytes);
  // A stored chunk answers 204 with an empty body.
  EXPECT_EQ(put.status, 204);
  EXPECT_TRUE(put.body.empty());

  Reply got = client->get("/v1/chunks/" + id, server.owner_token());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.content_type, "application/octet-stream");
  // HEAD reports the chunk's length without sending a body.
  Reply head = client->call({.method = "HEAD", .path = "/v1/chunks/" + id, .token = server.owner_token()});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.content_length, static_cast<long long>(bytes.size()));
  Reply head_missing = client->call({.method = "HEAD", .path = "/v1/chunks/" + model::hash("x"), .token = server.owner_token()});
  EXPECT_EQ(head_missing.status, 404);
  EXPECT_TRUE(head_missing.body.empty());
  expect_answer(client->get("/v1/chunks/" + model::hash("x"), server.owner_token()), 404, "Chunk missing");
  server.expect_quiet_log();

  // Which ids and bodies are refused is the handler's (tests/server); here the answer and
  // the log line of each kind of refusal.
  expect_failed(client->get("/v1/chunks/" + id.substr(1), server.owner_token()), "invalid hash");
  // The path names the hash of other bytes than the body.
  expect_failed(client->call({.method = "PUT", .path = "/v1/chunks/" + model::hash("other"), .body = bytes,
                              .token = server.owner_token()}),
                "chunk integrity failure");

  // An empty body and a full chunk each way.
  EXPECT_EQ(put_chunk(server.owner_token(), "").status, 204);
  // A chunk of exactly chunk_size bytes is stored and read back whole.
  const std::string full(model::chunk_size, 'f');
  EXPECT_EQ(put_chunk(server.owner_token(), full).status, 204);
  EXPECT_EQ(client->get("/v1/chunks/" + model::hash(full), server.owner_token()).body, full);
  // Over HTTP/2 the server answers 413 and then resets the stream, which this libcurl
  // reports as a stream error in place of the answer; HTTP/1.1 shows the answer itself.
  if (GetParam() == Protocol::http1) {
    const std::string over(4'195'329, 'o');
    expect_answer(put_chunk(server.owner_token(), over), 413, "Failed to buffer the request body: length limit exceeded");
  }
  // A full-sized body under a wrong token still gets the plain 401.
  expect_answer(client->call({.method = "PUT", .path = "/v1/chunks/" + model::hash(full), .body = full, .token = "wrong"}),
                401, "Device is not authorised");
  server.expect_quiet_log();
}

TEST_P(Routes, CommitRules) {
  model::Entry first = store(server.owner_token(), "notes/a.txt", "one", std::nullopt);
  // The first commit of a new path is revision 1 and names the device of the token used.
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.device, "owner-mac");

  // The revision and path rules are the handler's (tests/server); here a refusal of each
  // answer (409 quiet, 400 with its log line) and a deletion.
  auto deletion = [](std::string path, std::optional<std::uint64_t> expected) {
    return model::Commit{.path = std::move(path), .expected = expected, .content = std::nullopt};
  };
  expect_answer(commit(server.owner_token(), deletion("notes/a.txt", std::nullopt)), 409,
                "File changed; rescan required");
  server.expect_quiet_log();
  // expected 1 matches first.revision, so the deletion is applied and the entry comes back without
  // content.
  Reply gone = commit(server.owner_token(), deletion("notes/a.txt", 1));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.content_type, "application/json");
  EXPECT_FALSE(parse<model::Entry>(gone.body).content);

  // Revisions count every commit of the account: 1 stored notes/a.txt, 2 deleted it, so this store
  // is 3.
  EXPECT_EQ(store(server.owner_token(), "Photos/Cat.jpg", "cat", std::nullopt).revision, 3u);
  // The chunk is uploaded first so the commit can fail only on its name.
  EXPECT_EQ(put_chunk(server.owner_token(), "dog").status, 204);
  // photos/cat.JPG differs from Photos/Cat.jpg only in case; the log names the clashing directory
  // names.
  expect_failed(commit(server.owner_token(), {.path = "photos/cat.JPG", .expected = std::nullopt, .content = content_of("dog")}),
                "case or Unicode filename collision: Photos and photos");

  // A file one byte over a chunk: a full first chunk and a one-byte last one.
  const std::string big(model::chunk_size + 1, 'b');
  // chunk_size + 1 bytes split into two chunks.
  model::Entry two = store(server.owner_token(), "big.bin", big, std::nullopt);
  EXPECT_EQ(two.content->chunks.size(), 2u);

  // The manifest's revision is the last commit's, and a deleted path stays listed without content.
  auto manifest = parse<model::Manifest>(client->get("/v1/manifest", server.owner_token()).body);
  EXPECT_EQ(manifest.revision, two.revision);
  EXPECT_FALSE(manifest.files.at("notes/a.txt").content);
  EXPECT_EQ(manifest.files.at("big.bin"), two);
}

// Order, strays and orphans of the history are the handler's (tests/server); here the
// answers and the log lines of a failed commit and of an unreadable history.
TEST_P(Routes, HistoryAndItsFailures) {
  // Two stores give revisions 1 and 2, and the history lists them in that order.
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(store(server.owner_token(), "f" + std::to_string(i), "v" + std::to_string(i), std::nullopt).revision,
              static_cast<std::uint64_t>(i));
  Reply listed = client->get("/v1/history", server.owner_token());
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.content_type, "application/json");
  auto records = parse<std::vector<model::HistoryRecord>>(listed.body);
  // ASSERT stops the test before records[1] is read if the count is wrong.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].path, "f2");

  // A manifest write that fails: the generic answer and one "request failed" line.
  auto manifest_file = server.root() / "manifest.json";
  // The manifest is moved aside and a non-empty directory put at its path, so the commit cannot
  // write it; both are undone afterwards.
  std::filesystem::rename(manifest_file, server.root() / "manifest.saved");
  std::filesystem::create_directories(manifest_file / "blocker");
  expect_answer(commit(server.owner_token(), {.path = "f1", .expected = 1, .content = std::nullopt}), 400, generic);
  // Only the prefix of this log line is checked.
  EXPECT_TRUE(server.log_until("\n").starts_with("request failed: "));
  std::filesystem::remove_all(manifest_file);
  std::filesystem::rename(server.root() / "manifest.saved", manifest_file);

  // A stray file in the history directory makes listing fail, and the log line names its full
  // path.
  auto stray = server.root() / "history" / "zz.json";
  testing_support::write_file(stray, "[]");
  expect_failed(client->get("/v1/history", server.owner_token()), "invalid " + stray.string());
}

TEST_P(Routes, AccountsAreKeptApart) {
  std::string alice_id = make_account("alice", "alice password 1");
  std::string alice = sign_in("alice", "alice password 1");
  // The same path starts at revision 1 in each account, since each has its own manifest and
  // revision count.
  EXPECT_EQ(store(server.owner_token(), "same", "owner's", std::nullopt).revision, 1u);
  EXPECT_EQ(store(alice, "same", "alice's", std::nullopt).revision, 1u);
  EXPECT_EQ(store(alice, "other", "alice's 2", std::nullopt).revision, 2u);

  auto owner_manifest = parse<model::Manifest>(client->get("/v1/manifest", server.owner_token()).body);
  auto alice_manifest = parse<model::Manifest>(client->get("/v1/manifest", alice).body);
  EXPECT_EQ(owner_manifest.revision, 1u);
  EXPECT_EQ(alice_manifest.revision, 2u);
  // Each account has its own store id; the owner's is the server id, as Authentication checks.
  EXPECT_NE(alice_manifest.store_id, owner_manifest.store_id);
  EXPECT_EQ(owner_manifest.files.at("same").content, content_of("owner's"));

  // Chunks are per account: the owner's are not there for Alice.
  EXPECT_EQ(client->call({.method = "HEAD", .path = "/v1/chunks/" + model::hash("owner's"), .token = alice}).status, 404);
  EXPECT_EQ(client->call({.method = "HEAD", .path = "/v1/chunks/" + model::hash("alice's"), .token = alice}).status, 200);
  // A chunk lands under accounts/<id>/chunks/, named by its hash.
  EXPECT_TRUE(std::filesystem::exists(server.root() / "accounts" / alice_id / "chunks" / model::hash("alice's")));
  EXPECT_EQ(parse<std::vector<model::HistoryRecord>>(client->get("/v1/history", alice).body).size(), 2u);
  EXPECT_EQ(parse<std::vector<model::HistoryRecord>>(client->get("/v1/history", server.owner_token()).body).size(), 1u);
}

TEST_P(Routes, SignInAndSignOut) {
  // The owner needs a password before it can sign in.
  set_owner_password();
  auto login = [&](std::string server_id, std::string username, std::string password, std::string device) {
    return client->post_json("/v1/login", std::nullopt,
                             json(model::Login{.server_id = std::move(server_id), .username = std::move(username),
                                               .password = std::move(password), .device = std::move(device)}));
  };
  // The username is trimmed and its case ignored, and the device name gets a suffix after
  // "my-mac-".
  Reply signed_in = login(server.server_id(), " OWNER ", owner_password, "my-mac");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  auto invitation = parse<model::Invitation>(signed_in.body);
  server.remember_secret(invitation.token);
  EXPECT_EQ(invitation.server_id, server.server_id());
  // The invitation names the server by its loopback address and port.
  EXPECT_EQ(invitation.server, "https://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(invitation.store_id, server.server_id());
  EXPECT_TRUE(invitation.device.starts_with("my-mac-"));
  EXPECT_TRUE(invitation.account->admin);
  EXPECT_EQ(client->get("/v1/manifest", invitation.token).status, 200);

  std::string upper_id = model::ascii_upper(server.server_id());
  // The server id must match exactly, so its upper-case form is refused with the plain "Sign-in
  // failed", as is a 1025-character password.
  expect_answer(login(upper_id, "owner", owner_password, "m"), 401, "Sign-in failed");
  expect_answer(login(server.server_id(), "owner", std::string(1025, 'p'), "m"), 401, "Sign-in failed");
  const std::string incorrect = "Username or password is incorrect";
  // A wrong password, an unknown or malformed username, and a bad device name with wrong
  // credentials all get the same message.
  expect_answer(login(server.server_id(), "owner", "wrong password", "m"), 401, incorrect);
  expect_answer(login(server.server_id(), "nobody", owner_password, "m"), 401, incorrect);
  expect_answer(login(server.server_id(), "x", owner_password, "m"), 401, incorrect);
  expect_answer(login(server.server_id(), "owner", "wrong password", "bad name"), 401, incorrect);
  server.expect_quiet_log();
  // With correct credentials the bad device name is reached and logged as a failure.
  expect_failed(login(server.server_id(), "owner", owner_password, "bad name"), "invalid device name");

  auto certificate = server.root() / "certificate.pem";
  std::filesystem::rename(certificate, server.root() / "certificate.saved");
  // Without the certificate file, sign-in fails and the log carries the system's error text.
  expect_failed(login(server.server_id(), "owner", owner_password, "m"), "No such file or directory");
  std::filesystem::rename(server.root() / "certificate.saved", certificate);

  auto config = server.root() / "server.json";
  std::string before = testing_support::read_file(config);
  std::filesystem::rename(config, server.root() / "server.saved");
  // With a directory in place of the config, both sign-in and sign-out answer 400, and restoring
  // it must leave the file as it was.
  std::filesystem::create_directories(config / "blocker");
  EXPECT_EQ(login(server.server_id(), "owner", owner_password, "m").status, 400);
  EXPECT_TRUE(server.log_until("\n").starts_with("request failed: "));
  EXPECT_EQ(client->call({.method = "POST", .path = "/v1/logout", .token = invitation.token}).status, 400);
  EXPECT_TRUE(server.log_until("\n").starts_with("request failed: "));
  std::filesystem::remove_all(config);
  std::filesystem::rename(server.root() / "server.saved", config);
  EXPECT_EQ(testing_support::read_file(config), before);

  // Sign-out: the token stops working, the account's other devices go on.
  Reply out = client->call({.method = "POST", .path = "/v1/logout", .token = invitation.token});
  // Sign-out answers 204 with no body; afterwards the token gets 401 on any route, sign-out
  // included, while the owner token still works.
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.empty());
  expect_answer(client->get("/v1/manifest", invitation.token), 401, "Device is not authorised");
  expect_answer(client->call({.method = "POST", .path = "/v1/logout", .token = invitation.token}), 401,
                "Device is not authorised");
  EXPECT_EQ(client->get("/v1/manifest", server.owner_token()).status, 200);
  server.expect_quiet_log();
}

TEST_P(Routes, AccountEndpoints) {
  // The owner begins with id "owner" and no password.
  auto info = parse<model::AccountInfo>(client->get("/v1/account", server.owner_token()).body);
  EXPECT_EQ(info.id, "owner");
  EXPECT_FALSE(info.password_set);

  // The legacy owner sets its first password without a current one and keeps its devices.
  server.stop();
  // The second device is added while the server is stopped, then the server is started again.
  std::string second = server.add_device("second-mac");
  ASSERT_TRUE(server.start());
  auto change = [&](const std::string& token, std::string username, std::string current, std::string password) {
    return client->post_json("/v1/account/password", token,
                             json(model::ChangePassword{.username = std::move(username),
                                                        .current_password = std::move(current),
                                                        .password = std::move(password)}));
  };
  // With no password set the current one is not checked, even at 1500 characters, and the username
  // is trimmed and lower-cased.
  Reply first = change(server.owner_token(), " Boss ", std::string(1500, 'x'), owner_password);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(parse<model::AccountInfo>(first.body).username, "boss");
  // Setting the first password leaves the second device signed in.
  EXPECT_EQ(client->get("/v1/manifest", second).status, 200);
  info = parse<model::AccountInfo>(client->get("/v1/account", second).body);
  EXPECT_EQ(info.username, "boss");
  EXPECT_TRUE(info.password_set);

  std::string alice_id = make_account("alice", "alice password 1");
  std::string alice = sign_in("alice", "alice password 1");  // at once
  // Once a password is set, the current one must match.
  expect_answer(change(server.owner_token(), "boss", "wrong", "x"), 401, "Current password is incorrect");
  server.expect_quiet_log();
  // Which names and passwords are refused is the handler's (tests/server): one refusal here.
  expect_failed(change(server.owner_token(), "alice", owner_password, "new password 1"), "username already exists");

  // With a password set, a change signs out the account's other devices only.
  Reply changed = change(server.owner_token(), "boss", owner_password, "new password 1");
  server.remember_secret("new password 1");
  ASSERT_EQ(changed.status, 200) << changed.body;
  expect_answer(client->get("/v1/manifest", second), 401, "Device is not authorised");
  EXPECT_EQ(client->get("/v1/manifest", server.owner_token()).status, 200);
  EXPECT_EQ(client->get("/v1/manifest", alice).status, 200);

  // Account creation: administrators only, judged before the body's values.
  expect_answer(client->post_json("/v1/admin/accounts", alice,
                                  json(model::NewAccount{.username = "!", .display_name = "", .password = ""})),
                403, "Administrator access required");
  // Deserialization comes before the administrator check: an empty object from a non-administrator
  // gets 422, not 403.
  expect_answer(client->post_json("/v1/admin/accounts", alice, "{}"), 422,
                "Failed to deserialize the JSON body into the target type: missing field `username` at line 1 column 2");
  server.expect_quiet_log();
  // "Alice" clashes with the existing "alice" regardless of case.
  expect_failed(client->post_json("/v1/admin/accounts", server.owner_token(),
                                  json(model::NewAccount{.username = "Alice", .display_name = "A", .password = "long enough pw"})),
                "username already exists");
  Reply bob = client->post_json("/v1/admin/accounts", server.owner_token(),
                                json(model::NewAccount{.username = "bob", .display_name = "Bob", .password = "bob password 1"}));
  ASSERT_EQ(bob.status, 200);
  server.remember_secret("bob password 1");
  // The id is generated, so it is taken from the reply and the other fields compared in full.
  EXPECT_EQ(parse<model::AccountInfo>(bob.body),
            (model::AccountInfo{.id = parse<model::AccountInfo>(bob.body).id, .username = "bob", .display_name = "Bob",
                                .admin = false, .password_set = true}));
  // A new account gets an id distinct from alice's.
  EXPECT_NE(parse<model::AccountInfo>(bob.body).id, alice_id);
}

// Test names carry protocol_name of the parameter.
INSTANTIATE_TEST_SUITE_P(Protocols, Routes, testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return testing_support::protocol_name(info.param); });

}  // namespace

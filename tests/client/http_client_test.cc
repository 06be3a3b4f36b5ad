// The pinned HTTPS client against small TLS servers on 127.0.0.1 with throwaway
// certificates.

#include "client/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/certificate.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"

namespace {

using testing_support::Certificate;
using testing_support::TempDir;

// Answers every method: /v1/redirect with a 302, /v1/status/N with status N and a
// two-line text, /v1/peer with the client's port (to see connection reuse), /v1/big
// with 100,000 bytes, /v1/burst with 1 MiB in one write (many TLS records at once),
// /v1/slow after half a second, anything else with an echo of what it received.
constexpr const char* handler = R"PY(
        data = self.body()
        if self.path == "/v1/redirect":
            return self.answer(302, b"moved", [("Location", "/v1/echo")])
        if self.path.startswith("/v1/status/"):
            code = int(self.path.rsplit("/", 1)[1])
            return self.answer(code, b"" if code in (204, 304) else b"Device is not authorised\nmore")
        if self.path == "/v1/peer":
            return self.answer(200, str(self.client_address[1]).encode())
        if self.path == "/v1/big":
            return self.answer(200, b"x" * 100000)
        if self.path == "/v1/burst":
            return self.answer(200, b"b" * 1048576)
        if self.path == "/v1/slow":
            time.sleep(0.5)
            return self.answer(200, b"slow")
        seen = [self.command, self.path, self.headers.get("Authorization", "-"),
                self.headers.get("Content-Type", "-"), self.headers.get("Expect", "-"), str(len(data))]
        self.answer(200, ("\n".join(seen) + "\n").encode() + data)
)PY";

// A self-signed certificate naming `ip`, kept in `dir` under `name`.
Certificate make_certificate(const TempDir& dir, const std::string& name, const std::string& ip) {
  // Keeps the certificate and its key side by side in `dir`, as `<name>.crt` and `<name>.key`, so
  // several certificates can share one directory.
  return testing_support::make_certificate(dir / (name + ".crt"), dir / (name + ".key"), ip);
}

using Server = testing_support::TlsStandIn;

// Each server gets a port from free_port and runs the shared `handler` script. Because the handler
// echoes whatever it receives, most tests can check exactly what the client sent.
std::unique_ptr<Server> start_server(const TempDir& dir, const Certificate& cert) {
  return std::make_unique<Server>(dir.path(), testing_support::free_port(), cert, handler);
}

// One pinned server serves the whole suite, so that starting it once covers every test. The static
// members are raw pointers because SetUpTestSuite and TearDownTestSuite are static and must build
// and free them by hand.
class PinnedClient : public ::testing::Test {
 protected:
  // The order matters: the directory comes first, the certificate is written into it, and the
  // server is started with that certificate.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    pinned_ = new Certificate(make_certificate(*dir_, "pinned", "127.0.0.1"));
    server_ = start_server(*dir_, *pinned_).release();
  }
  // Frees in reverse order of creation, so the server stops before its certificate goes and before
  // the directory holding both is removed.
  static void TearDownTestSuite() {
    delete server_;
    delete pinned_;
    delete dir_;
  }

  // The token becomes the Authorization header, which the echo reports as "Bearer tok". Passing
  // another token lets a test check that header changes with it.
  static client::HttpClient client(std::string token = "tok") {
    auto c = client::HttpClient::create(server_->origin(), pinned_->pem, std::move(token));
    EXPECT_TRUE(c.has_value()) << c.error().chain();
    return std::move(*c);
  }

  static TempDir* dir_;
  static Certificate* pinned_;
  static Server* server_;
};

TempDir* PinnedClient::dir_ = nullptr;
Certificate* PinnedClient::pinned_ = nullptr;
Server* PinnedClient::server_ = nullptr;

TEST_F(PinnedClient, MethodsHeadersAndBodies) {
  auto http = client();
  struct Case {
    const char* label;
    client::Request request;
    std::string expected;
  };
  const std::string chunk(2 * 1024 * 1024, 'c');  // large enough for libcurl to want "100 Continue"
  // Each expected echo lists the method, path, Authorization, Content-Type, Expect and body
  // length, then the body. For example, "json post" gives "POST\n/v1/commit\nBearer
  // tok\napplication/json\n-\n2\n{}": the route gains "/v1/", and the two-byte body "{}" follows.
  // An empty `.token` drops the header, so it shows as "-". Even the 2 MiB chunk shows "-" for
  // Expect.
  const Case cases[] = {
      {"get carries the token", {.method = client::Method::get, .route = "manifest"},
       "GET\n/v1/manifest\nBearer tok\n-\n-\n0\n"},
      {"json post", {.method = client::Method::post, .route = "commit", .body = "{}", .content_type = "application/json"},
       "POST\n/v1/commit\nBearer tok\napplication/json\n-\n2\n{}"},
      {"sign-in carries no token",
       {.method = client::Method::post, .route = "login", .body = "{}", .content_type = "application/json", .token = ""},
       "POST\n/v1/login\n-\napplication/json\n-\n2\n{}"},
      {"another token, no body", {.method = client::Method::post, .route = "logout", .token = "new"},
       "POST\n/v1/logout\nBearer new\n-\n-\n0\n"},
      {"raw chunk", {.method = client::Method::put, .route = "chunks/ab", .body = chunk,
                     .content_type = "application/octet-stream"},
       "PUT\n/v1/chunks/ab\nBearer tok\napplication/octet-stream\n-\n2097152\n" + chunk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = http.send(c.request);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.expected);
  }
  // The server writes an echo body, yet the HEAD answer comes back with an empty body.
  auto head = http.send({.method = client::Method::head, .route = "chunks/ab"});
  ASSERT_TRUE(head.has_value()) << head.error().chain();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  auto put = http.send({.method = client::Method::put, .route = "chunks/cd", .body = "xyz",
                        .content_type = "application/octet-stream"});
  ASSERT_TRUE(put.has_value()) << put.error().chain();
  EXPECT_EQ(put->body, "PUT\n/v1/chunks/cd\nBearer tok\napplication/octet-stream\n-\n3\nxyz");
  auto post = http.send(
      {.method = client::Method::post, .route = "account", .body = R"({"a":1})", .content_type = "application/json"});
  ASSERT_TRUE(post.has_value()) << post.error().chain();
  EXPECT_EQ(post->body, "POST\n/v1/account\nBearer tok\napplication/json\n-\n7\n{\"a\":1}");
}

TEST_F(PinnedClient, StatusErrorNamesStatusAndRequest) {
  auto http = client();
  // A request that names only a route is sent as GET, as the status error text below shows.
  auto r = http.send({.route = "status/401"});
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status, 401);
  // The status error names the status, method and path, then the first line of the body. Here the
  // second line, "more", is dropped.
  auto checked = client::expect_success(*r);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().chain(), "server answered HTTP 401 to GET /v1/status/401: Device is not authorised");

  // Each of these statuses counts as success, 399 included. The 204 answer also carries no body.
  for (const char* ok : {"status/200", "status/204", "status/399"}) {
    SCOPED_TRACE(ok);
    auto answer = http.send({.route = ok});
    ASSERT_TRUE(answer.has_value()) << answer.error().chain();
    EXPECT_TRUE(client::expect_success(*answer).has_value());
  }
  // A HEAD answer has no body, so the chain ends at the request with no ": text" part.
  auto teapot = http.send({.method = client::Method::head, .route = "status/418"});
  ASSERT_TRUE(teapot.has_value());
  EXPECT_EQ(client::status_error(*teapot).chain(), "server answered HTTP 418 to HEAD /v1/status/418");
}

TEST_F(PinnedClient, RedirectIsReturnedNotFollowed) {
  auto http = client();
  // The 302 and its "moved" body are the result itself. The client does not go on to the Location
  // target /v1/echo.
  auto r = http.send({.route = "redirect"});
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved");
}

TEST_F(PinnedClient, ProxyVariablesAreIgnored) {
  // A proxy that does not exist: any request sent through it would fail.
  std::string proxy = "http://127.0.0.1:" + std::to_string(testing_support::free_port());
  // Every one of these variables points at a port with nothing listening, so a request routed
  // through any of them would fail.
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, proxy.c_str(), 1);
  auto http = client();
  auto r = http.send({.route = "manifest"});
  // The variables are unset before the assertions, so a failed assertion still leaves no proxy
  // setting for later tests.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status, 200);
}

TEST_F(PinnedClient, OneConnectionServesEveryRequest) {
  client::ClientConfig config;
  config.invitation.server = server_->origin();
  config.invitation.certificate = pinned_->pem;
  config.invitation.token = "tok";
  // Builds the client from the invitation's server, certificate and token, not through
  // HttpClient::create.
  auto built = client::http_client(config);
  ASSERT_TRUE(built.has_value()) << built.error().chain();
  auto& http = *built;
  auto first = http.send({.route = "peer"});
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  ASSERT_TRUE(http.send({.route = "status/404"}).has_value());
  ASSERT_TRUE(http.send({.method = client::Method::put, .route = "chunks/x", .body = "abc"}).has_value());
  ASSERT_TRUE(http.send({.method = client::Method::head, .route = "peer"}).has_value());
  auto again = http.send({.route = "peer"});
  ASSERT_TRUE(again.has_value()) << again.error().chain();
  // /v1/peer answers with the client's source port. Matching ports before and after a 404, a PUT
  // and a HEAD show that all of them shared one connection.
  EXPECT_EQ(first->body, again->body);  // the same client port: the same connection
}

// A wake from another thread ends the wait for answers without touching the request,
// which still ends with its own answer.
TEST_F(PinnedClient, WakeEndsTheWaitButNotTheRequest) {
  auto http = client();
  // Tag 7 is what the finished result carries back, and it is how a caller tells requests apart.
  ASSERT_TRUE(http.start({.method = client::Method::get, .route = "slow"}, 7).has_value());
  std::thread waker([&] {
    // The server sleeps half a second, so a wake after 50 ms reliably comes while the answer is
    // still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    http.wake();
  });
  auto woken = http.finished_or_woken();
  waker.join();
  // A wake yields an empty result while the request keeps running, as running() shows next.
  EXPECT_FALSE(woken.has_value());
  EXPECT_EQ(http.running(), 1u);
  auto done = http.finished_or_woken();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->tag, 7u);
  ASSERT_TRUE(done->answer.has_value()) << done->answer.error().chain();
  EXPECT_EQ(done->answer->body, "slow");
  // With no request running, finished_or_woken returns empty at once instead of waiting.
  EXPECT_FALSE(http.finished_or_woken().has_value());  // none runs
}

TEST_F(PinnedClient, BodyLimitCutsTheAnswer) {
  auto http = client();
  // Of the 100,000 bytes, only the first 10 are kept. A limit equal to the full size keeps them
  // all.
  auto cut = http.send({.route = "big", .body_limit = 10});
  ASSERT_TRUE(cut.has_value()) << cut.error().chain();
  EXPECT_EQ(cut->body, std::string(10, 'x'));
  auto whole = http.send({.route = "big", .body_limit = 100000});
  ASSERT_TRUE(whole.has_value()) << whole.error().chain();
  EXPECT_EQ(whole->body.size(), 100000u);
}

// A large answer whose TLS records all wait at once, read as text and into a pooled
// buffer, again and again on the one connection.
TEST_F(PinnedClient, AnAnswerArrivingInOneBurstIsReadWhole) {
  auto http = client();
  model::BufferPool pool(1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto text = http.send({.route = "burst"});
    ASSERT_TRUE(text.has_value()) << text.error().chain();
    EXPECT_EQ(text->body, std::string(1048576, 'b'));
    // With `.into`, the answer is read into a buffer from the pool rather than into the text body.
    auto buffered = http.send({.route = "burst", .into = &pool});
    ASSERT_TRUE(buffered.has_value()) << buffered.error().chain();
    EXPECT_EQ(buffered->buffer.bytes(), std::string(1048576, 'b'));
    // The buffer goes back to the pool so the next round's buffered request can take it again.
    pool.give(std::move(buffered->buffer));
  }
}

TEST_F(PinnedClient, UnreadableAnswerIsTheCallsError) {
  auto http = client();
  // The echo is plain text, not a manifest, so decoding fails. The message names the request, and
  // the parse failure stays as the cause.
  auto manifest = http.call<model::Manifest>({.route = "manifest"});
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(), "unreadable answer to GET /v1/manifest");
  ASSERT_NE(manifest.error().cause(), nullptr);
}

TEST_F(PinnedClient, CallAnswersWithTheRecordOrTheOperationsRefusal) {
  auto http = client();
  // The answer is a 200, so the refusal list plays no part; the port text decodes as a number.
  auto port = http.call<std::uint64_t>({.route = "peer"}, {{401, "not asked"}});
  ASSERT_TRUE(port.has_value()) << port.error().chain();
  EXPECT_GT(*port, 0u);

  // The 401 matches the second refusal, so that refusal's message replaces the status error. Its
  // place in the list does not matter.
  auto refused = http.call<model::Manifest>({.route = "status/401"}, {{409, "not this one"}, {401, "own message"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().chain(), "own message");
  // A status no refusal names is the status error.
  auto failed = http.call<model::Manifest>({.route = "status/401"}, {{409, "not this one"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().chain(), "server answered HTTP 401 to GET /v1/status/401: Device is not authorised");
}

TEST_F(PinnedClient, AnotherCertificateFailsAtTheHandshake) {
  // Another server on this address, with a certificate of its own for the same IP.
  Certificate other = make_certificate(*dir_, "other", "127.0.0.1");
  auto impostor = start_server(*dir_, other);
  auto http = client::HttpClient::create(impostor->origin(), pinned_->pem, "tok");
  ASSERT_TRUE(http.has_value()) << http.error().chain();
  auto r = http->send({.route = "manifest"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "GET /v1/manifest failed: the server's certificate is not the one this folder was paired with");
  // The library's own words stay as the cause.
  ASSERT_NE(r.error().cause(), nullptr);
  // The library's error text is kept word for word as the cause, under the client's own
  // explanation.
  EXPECT_EQ(r.error().cause()->message(), "SSL peer certificate or SSH remote key was not OK");
}

TEST_F(PinnedClient, PinnedCertificateForAnotherAddressFails) {
  // The pinned certificate itself, but naming 127.0.0.2: the host check refuses it.
  Certificate elsewhere = make_certificate(*dir_, "elsewhere", "127.0.0.2");
  auto server = start_server(*dir_, elsewhere);
  auto http = client::HttpClient::create(server->origin(), elsewhere.pem, "tok");
  ASSERT_TRUE(http.has_value()) << http.error().chain();
  auto r = http->send({.route = "manifest"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("GET /v1/manifest failed: ")) << r.error().chain();
}

TEST_F(PinnedClient, NoServerIsATransportError) {
  // free_port gives a port with no listener, so the connection is refused before TLS begins.
  auto http = client::HttpClient::create("https://127.0.0.1:" + std::to_string(testing_support::free_port()),
                                         pinned_->pem, "tok");
  ASSERT_TRUE(http.has_value()) << http.error().chain();
  auto r = http->send({.route = "manifest"});
  ASSERT_FALSE(r.has_value());
  // Creating the client succeeded, so the failure surfaces only when the request is sent.
  EXPECT_EQ(r.error().message(), "GET /v1/manifest failed: Couldn't connect to server");
}

TEST(HttpClientCreate, Refusals) {
  struct Case {
    const char* label;
    std::string server;
    std::string certificate;
    std::string message;
  };
  // The PEM markers are present, but the text between them is not base64.
  const std::string some_pem =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  // The first three cases pass a broken certificate, yet each fails on its server address. The
  // origin is therefore checked before the certificate is read. Text with no markers and text with
  // bad contents both give the same message.
  const Case cases[] = {
      {"plain http", "http://127.0.0.1:8443", some_pem, "server must be an HTTPS origin"},
      {"public address", "https://8.8.8.8", some_pem, "only private LAN addresses are accepted"},
      {"host name", "https://localhost:8443", some_pem, "use the server's numeric LAN address"},
      {"no certificate in the text", "https://127.0.0.1:8443", "hello", "invalid server certificate: no PEM certificate found"},
      {"broken certificate", "https://127.0.0.1:8443", some_pem, "invalid server certificate: no PEM certificate found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto http = client::HttpClient::create(c.server, c.certificate, "tok");
    ASSERT_FALSE(http.has_value());
    EXPECT_EQ(http.error().message(), c.message);
  }
}

// The server's one line of text becomes the cause, cut to 200 bytes between characters;
// anything unprintable is left out.
TEST(StatusError, KeepsTheServersFirstLineWithinLimits) {
  // The cut falls at 200 bytes, just after the 'e' and before its two-byte accent. Keeping the 'e'
  // would split a character, so the cut goes back to the 199 'a's.
  const std::string accented = std::string(199, 'a') + "e\u0301tail";  // e and its accent: one character
  struct Case {
    const char* label;
    std::string body;
    std::string chain;
  };
  const std::string prefix = "server answered HTTP 409 to POST /v1/commit";
  // Only the text before "\r\n" is kept, and 300 bytes are cut to 200. An empty body leaves the
  // prefix alone with no colon. A single control byte drops the whole text rather than just that
  // byte.
  const Case cases[] = {
      {"one line", "Conflict: base revision is stale", prefix + ": Conflict: base revision is stale"},
      {"first line only", "first\r\nsecond", prefix + ": first"},
      {"long text", std::string(300, 'x'), prefix + ": " + std::string(200, 'x')},
      {"no character split", accented, prefix + ": " + std::string(199, 'a')},
      {"empty", "", prefix},
      {"control bytes", "bad\x01text", prefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The Response is built by hand with no server involved; status_error reads only its status,
    // body and request fields.
    client::Response response{.status = 409, .body = c.body, .buffer = {}, .request = "POST /v1/commit"};
    EXPECT_EQ(client::status_error(response).chain(), c.chain);
  }
}

}  // namespace

// The route table as the HTTPS service serves it: one suite run over HTTP/1.1 and HTTP/2.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness.h"
#include "model/records.h"

namespace {

using harness::Call;
using harness::Protocol;
using namespace std::chrono_literals;

// Lets two handlers wait until a third has seen them both waiting. The third never waits
// itself: it only answers whether they are.
struct Rendezvous {
  // Guards waiting and released for the blocking handlers and the releasing one.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;

  // Counts this handler as waiting, then waits until released; true when released, false if 30
  // seconds pass first, which its route answers with 500.
  bool block() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    // The predicate makes a spurious wake-up or a notify for another waiter go back to waiting.
    return changed.wait_for(lock, 30s, [&] { return released; });
  }
  // True, releasing them, once `expected` handlers are waiting.
  bool release(int expected) {
    std::unique_lock lock(mutex);
    // Only an exact count releases: with one handler waiting this answers false and its route 409,
    // so the caller polls again.
    if (waiting != expected) return false;
    released = true;
    changed.notify_all();
    return true;
  }
};

// Each test gets its own service on these routes, once over HTTP/1.1 and once over HTTP/2.
class ServiceTest : public testing::TestWithParam<Protocol> {
 protected:
  // routes() runs while service_ is built; uploads_ and rendezvous_ are declared before service_,
  // so they exist before any handler could use them and outlive the service.
  ServiceTest() : service_(routes()) {}

  server::Routes routes() {
    server::Routes r;
    r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "application/json", "{\"a\":1}"); });
    r.get("/v1/chunks/{id}", [](const server::Request& q) { return server::bytes_answer("chunk:" + q.id); });
    r.put("/v1/chunks/{id}", [this](const server::Request& q) {
      // Counts the handler's runs, so a body refused by the framework can be shown never to have
      // reached it.
      ++uploads_;
      return server::Response(200, "text/plain", std::to_string(q.body.size()));
    });
    // A HEAD answered from a size alone, as for a chunk already verified.
    r.get("/v1/sized/{id}", [](const server::Request& q) {
      // The id is the size; a HEAD gets only a length, e.g. /v1/sized/4194304 answers with that
      // content-length and builds no body.
      std::size_t length = std::stoul(q.id);
      return q.method == "HEAD" ? server::unread_bytes_answer(length) : server::bytes_answer(std::string(length, 's'));
    });
    r.get("/v1/empty", [](const server::Request&) { return server::empty_answer(); });
    r.post("/v1/fail", [](const server::Request&) { return server::Response(server::request_failed("boom")); });
    r.get("/v1/probe", [](const server::Request& q) {
      // The test sends "X-Probe", so this lower-case lookup has to match the header whatever its
      // case; "none" when it is absent.
      return server::Response(200, "text/plain", std::string(q.headers.find("x-probe").value_or("none")));
    });
    // The framework decodes the body into a Commit before the handler runs; its refusals (415,
    // 413, 400, 422) are checked in JsonBodyFrame.
    r.post_json<model::Commit>("/v1/commit", [](const server::Request&, model::Commit commit) {
      return server::Response(200, "text/plain", commit.path);
    });
    r.post("/v1/block",
           [this](const server::Request&) { return server::Response(rendezvous_.block() ? 200 : 500, "", ""); });
    r.get("/v1/release",
          [this](const server::Request&) { return server::Response(rendezvous_.release(2) ? 200 : 409, "", ""); });
    r.post("/v1/throw", [](const server::Request&) -> server::Response { throw std::runtime_error("task exploded"); });
    return r;
  }

  // Each call gets a client of its own from the service for the protocol under test.
  harness::Reply call(const Call& c) { return service_.client(GetParam())->call(c); }

  std::atomic<int> uploads_{0};
  Rendezvous rendezvous_;
  harness::Service service_;
};

TEST_P(ServiceTest, AnswersOverTheChosenProtocol) {
  auto reply = call(harness::get("/v1/hello"));
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"a\":1}");
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  EXPECT_EQ(reply.version, GetParam() == Protocol::http2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
}

TEST_P(ServiceTest, HeadIsTheGetAnswerWithoutItsBody) {
  struct Case {
    std::string path, length;
  } cases[] = {
      {"/v1/chunks/abc", "9"},           // a body read and not sent
      {"/v1/sized/4194304", "4194304"},  // a length without a body
      {"/v1/sized/0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto get = call(harness::get(c.path));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(std::to_string(get.body.size()), c.length);
    EXPECT_EQ(get.headers["content-type"], "application/octet-stream");
    // HEAD must carry the GET's content-length and content type but an empty body.
    auto head = call(Call("HEAD", c.path));
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], c.length);
    EXPECT_EQ(head.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(head.body, "");
    // The connection still carries the next request.
    EXPECT_EQ(call(harness::get("/v1/hello")).status, 200);
  }
}

// Trailing slash, extra segment and empty id find no route (404); a known path with another method
// gets 405; a query string does not change the match.
TEST_P(ServiceTest, FrameworkAnswersOutsideTheTable) {
  struct Case {
    std::string method, path;
    long status;
  } cases[] = {
      {"GET", "/v1/nothing", 404},    {"HEAD", "/v1/nothing", 404},  {"GET", "/v1/chunks/", 404},
      {"GET", "/v1/chunks/a/b", 404}, {"GET", "/v1/hello/", 404},    {"DELETE", "/v1/hello", 405},
      {"POST", "/v1/chunks/abc", 405}, {"PUT", "/v1/empty", 405},     {"GET", "/v1/hello?x=1", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto reply = call(Call(c.method, c.path));
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
  }
}

TEST_P(ServiceTest, HandsOverTheIdAndTheHeaders) {
  // %41 is decoded to "A" before the handler sees the id.
  EXPECT_EQ(call(harness::get("/v1/chunks/%41b")).body, "chunk:Ab");
  EXPECT_EQ(call(harness::get("/v1/probe", {"X-Probe: seen"})).body, "seen");
}

TEST_P(ServiceTest, BodyLimitHoldsAtItsBoundary) {
  // Exactly body_limit bytes is accepted; one byte more is refused, and uploads_ staying at 1
  // shows the handler never ran for it.
  auto at_limit = call(Call("PUT", "/v1/chunks/x", std::string(server::body_limit, 'a')));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, std::to_string(server::body_limit));
  EXPECT_EQ(uploads_, 1);

  if (GetParam() == Protocol::http1) {
    auto over = call(Call("PUT", "/v1/chunks/x", std::string(server::body_limit + 1, 'a')));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(over.headers["content-type"], "text/plain; charset=utf-8");
  } else {
    // libcurl drops an answer whose stream is reset while it still uploads, so the HTTP/2
    // refusal is checked frame by frame.
    harness::TlsSocket socket(service_.port(), {"h2"});
    harness::H2Client h2(socket);
    auto id = h2.request("PUT", "/v1/chunks/x", server::body_limit + 1);
    ASSERT_TRUE(h2.run_until([&] { return h2.streams[id].closed; }, 30s));
    EXPECT_EQ(h2.streams[id].status, 413);
    EXPECT_EQ(h2.streams[id].body, "Failed to buffer the request body: length limit exceeded");
  }
  EXPECT_EQ(uploads_, 1);
  // The service goes on serving.
  EXPECT_EQ(call(harness::get("/v1/hello")).status, 200);
}

TEST_P(ServiceTest, NoContentHasNoBody) {
  auto reply = call(harness::get("/v1/empty"));
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
}

TEST_P(ServiceTest, RequestFailedLogsOneLine) {
  testing::internal::CaptureStderr();
  auto reply = call(Call("POST", "/v1/fail", ""));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Request could not be applied; check server log");
  EXPECT_EQ(log, "request failed: boom\n");
}

TEST_P(ServiceTest, BlockingHandlersLeaveTheWorkersFree) {
  // Both handlers wait until a third has seen them waiting at once; were they on the two
  // worker threads, which read every connection, its request could never be read.
  std::vector<harness::Reply> blocked;
  // On a thread of its own because call_all returns only when both blocking requests are answered.
  std::thread blocking([&] {
    blocked = service_.call_all(GetParam(), {Call("POST", "/v1/block", ""), Call("POST", "/v1/block", "")});
  });
  long released = 0;
  // Polls every 10 ms for up to 30 seconds, since release answers 409 until both blockers have
  // arrived.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       released != 200 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    released = call(harness::get("/v1/release")).status;
  // If release never succeeded, the blockers time out after 30 seconds and answer 500, which the
  // checks below report.
  blocking.join();
  EXPECT_EQ(released, 200);
  for (const auto& reply : blocked) EXPECT_EQ(reply.status, 200);
}

TEST_P(ServiceTest, FailedBlockingTaskIsRequestFailed) {
  testing::internal::CaptureStderr();
  auto reply = call(Call("POST", "/v1/throw", ""));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Request could not be applied; check server log");
  EXPECT_EQ(log, "request failed: task exploded\n");
}

TEST_P(ServiceTest, KeepsTheConnectionAlive) {
  auto client = service_.client(GetParam());
  // new_connections counts connections opened for one call: the first call opens one, and later
  // calls must reuse it.
  EXPECT_EQ(client->call(harness::get("/v1/hello")).new_connections, 1);
  for (int i = 0; i < 4; ++i) {
    auto reply = client->call(Call("PUT", "/v1/chunks/x", "abc"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.new_connections, 0);
  }
  // Nor does an answer of the framework to a request without a body.
  EXPECT_EQ(client->call(harness::get("/v1/nothing")).new_connections, 0);
}

TEST_P(ServiceTest, ManyRequestsAtOnce) {
  std::vector<Call> calls;
  for (int i = 0; i < 40; ++i) calls.push_back(harness::get("/v1/chunks/" + std::to_string(i)));
  auto replies = service_.call_all(GetParam(), calls);
  // Over HTTP/1.1 the connection count is not checked; over HTTP/2 all 40 streams must share one
  // connection.
  long connections = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].status, 200);
    EXPECT_EQ(replies[i].body, "chunk:" + std::to_string(i));
    connections += replies[i].new_connections;
  }
  if (GetParam() == Protocol::http2) {
    EXPECT_EQ(connections, 1);  // all streams on one connection
  }
}

// The two "too long" cases show the content type is checked before the body is buffered: not JSON
// typed gives 415, not 413.
TEST_P(ServiceTest, JsonBodyFrame) {
  const std::string json = "Content-Type: application/json";
  struct Case {
    std::string label;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string answer;
  } cases[] = {
      {"no content type", {"Content-Type:"}, "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", {"Content-Type: text/plain"}, R"({"path":"a","expected":null,"content":null})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"too long, not JSON typed", {"Content-Type: text/plain"}, std::string(server::body_limit + 1, ' '), 415,
       "Expected request with `Content-Type: application/json`"},
      {"too long", {json}, std::string(server::body_limit + 1, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"empty", {json}, "", 400, ""},
      {"trailing text", {json}, R"({"path":"a","expected":null,"content":null} x)", 400, ""},
      {"wrong member type", {json}, R"({"path":"a","expected":null,"content":{"hash":"h","size":"1","chunks":[]}})",
       422, ""},
      {"charset", {"Content-Type: application/json; charset=utf-8"}, R"({"path":"a","expected":null,"content":null})",
       200, "a"},
      {"+json", {"Content-Type: application/vnd.verrow+json"}, R"({"path":"b"})", 200, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // libcurl drops answers to bodies refused while it uploads them over HTTP/2; those are
    // checked frame by frame (HostileInput.Http2RefusesAnOversizedBodyAsSoonAsItPassesTheLimit).
    if (GetParam() == Protocol::http2 && c.body.size() > server::body_limit) continue;
    auto reply = call(Call("POST", "/v1/commit", c.body, c.headers));
    EXPECT_EQ(reply.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer);
    }
    // For 400 and 422 only the message's fixed prefix is checked, since its rest comes from the
    // parser.
    if (c.status == 400) {
      EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON: ")) << reply.body;
    }
    if (c.status == 422) {
      EXPECT_TRUE(reply.body.starts_with("Failed to deserialize the JSON body into the target type: content.size: "))
          << reply.body;
    }
  }
}

// Names each instantiation by protocol_name of its protocol.
INSTANTIATE_TEST_SUITE_P(Protocols, ServiceTest, testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return harness::protocol_name(info.param); });

}  // namespace

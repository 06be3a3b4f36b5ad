// The transport-neutral half: headers, the JSON media type, the route table and the error
// answers, without a network.

#include <stdexcept>

#include "gtest/gtest.h"
#include "model/records.h"
#include "server/http.h"

namespace {

server::Request request(std::string method, std::string path) {
  server::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Both spellings of X-Two are kept. A lookup in any case returns the value added first ("1"), and
// a name never added finds nothing.
TEST(Headers, NamesMatchRegardlessOfCaseAndTheFirstWins) {
  server::Headers headers;
  headers.add("Content-Type", "text/plain");
  headers.add("X-Two", "1");
  headers.add("x-two", "2");
  EXPECT_EQ(headers.find("content-type"), "text/plain");
  EXPECT_EQ(headers.find("X-TWO"), "1");
  EXPECT_FALSE(headers.find("x-three"));
}

TEST(JsonContentType, AcceptsJsonMediaTypesOnly) {
  // Accepted forms are application/json in any case, or an application/ subtype with a non-empty
  // name before +json. Either may be followed by ;-parameters, with a space allowed before the
  // semicolon. A missing header, a near-miss name, or text after the type without a semicolon is
  // refused.
  struct Case {
    std::optional<std::string> value;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/json ;charset=utf-8", true},
      {"application/vnd.verrow+json", true},
      {"application/problem+json; x=y", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json-patch", false},
      {"application/+json", false},
      {"application/", false},
      {"/json", false},
      {"application/json extra", false},
      {"json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    server::Headers headers;
    // The nullopt case adds no header at all, unlike the empty-string case, which adds an empty
    // value; both must be refused.
    if (c.value) headers.add("Content-Type", *c.value);
    EXPECT_EQ(server::is_json_content_type(headers), c.json);
  }
}

// Each handler answers "name:id", so the expected body shows which route ran and what {id}
// captured. Routes without a placeholder leave the id empty, which gives "manifest:".
server::Routes table() {
  server::Routes routes;
  auto named = [](std::string name) {
    return [name](const server::Request& r) { return server::Response(200, "text/plain", name + ":" + r.id); };
  };
  routes.get("/v1/manifest", named("manifest"));
  routes.get("/v1/chunks/{id}", named("get_chunk"));
  routes.put("/v1/chunks/{id}", named("put_chunk"));
  routes.post("/v1/logout", named("logout"));
  return routes;
}

TEST(Routes, MatchesMethodAndPath) {
  auto routes = table();
  // From the cases: HEAD reaches the GET route. %41%2f decodes to "A/", while %zz and a cut-off %4
  // stay literal. A path matching no route is 404 whatever the method. A matched path with another
  // method is 405, including lowercase "get" and HEAD on a POST-only route. Paths are compared
  // exactly, so a trailing slash, a doubled slash, a missing leading slash or a changed case is
  // 404.
  struct Case {
    std::string method, path;
    int status;         // of the framework's answer; 0: a route takes it
    std::string body;   // of the handler's answer
  } cases[] = {
      {"GET", "/v1/manifest", 0, "manifest:"},
      {"HEAD", "/v1/manifest", 0, "manifest:"},
      {"GET", "/v1/chunks/abc", 0, "get_chunk:abc"},
      {"PUT", "/v1/chunks/abc", 0, "put_chunk:abc"},
      {"GET", "/v1/chunks/%41%2fb%zz%4", 0, "get_chunk:A/b%zz%4"},
      {"POST", "/v1/logout", 0, "logout:"},
      {"GET", "/v1/chunks/", 404, ""},
      {"GET", "/v1/chunks", 404, ""},
      {"GET", "/v1/chunks/a/b", 404, ""},
      {"GET", "/v1/manifest/", 404, ""},
      {"GET", "//v1/manifest", 404, ""},
      {"GET", "v1/manifest", 404, ""},
      {"GET", "", 404, ""},
      {"GET", "/v1/Manifest", 404, ""},
      {"HEAD", "/v1/nothing", 404, ""},
      {"POST", "/v1/manifest", 405, ""},
      {"get", "/v1/manifest", 405, ""},
      {"DELETE", "/v1/chunks/abc", 405, ""},
      {"HEAD", "/v1/logout", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = request(c.method, c.path);
    auto route = routes.find(r);
    // A refusal from find carries the framework's status and an empty body.
    if (c.status != 0) {
      ASSERT_FALSE(route);
      EXPECT_EQ(static_cast<int>(route.error().status), c.status);
      EXPECT_EQ(route.error().body, "");
      continue;
    }
    ASSERT_TRUE(route);
    // answer sets head exactly when the method was HEAD, yet the body is still the one the GET
    // handler produced.
    auto answer = server::Routes::answer(**route, r);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.head, c.method == "HEAD");
  }
}

TEST(Routes, JsonRouteJudgesTheContentTypeBeforeTheBody) {
  server::Routes routes;
  routes.post_json<std::string>("/v1/commit", [](const server::Request&, std::string) { return server::empty_answer(); });
  auto r = request("POST", "/v1/commit");
  r.headers.add("Content-Type", "text/plain");
  // The request has no body, so the 415 comes from the header alone, at find, before any handler
  // runs.
  auto refused = routes.find(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 415u);
  EXPECT_EQ(refused.error().content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(refused.error().body, "Expected request with `Content-Type: application/json`");
  r.headers.add("content-type", "application/json");  // only the first one counts
  EXPECT_FALSE(routes.find(r));
}

TEST(Routes, ThrowingHandlerIsRequestFailed) {
  server::Routes routes;
  routes.get("/boom", [](const server::Request&) -> server::Response { throw std::runtime_error("it broke"); });
  auto r = request("GET", "/boom");
  // stderr is captured because the exception's message goes only to the log, while the client gets
  // a fixed 400 text without it.
  testing::internal::CaptureStderr();
  auto answer = server::Routes::answer(**routes.find(r), r);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "request failed: it broke\n");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "Request could not be applied; check server log");
}

TEST(RequestFailed, LogsTheOutermostMessageOnly) {
  struct Case {
    std::string label;
    std::function<server::ApiError()> call;
    std::string line;
  } cases[] = {
      {"error with causes", [] { return server::request_failed(model::Error("missing chunk", model::Error("No such file"))); },
       "request failed: missing chunk\n"},
      {"system error", [] { return server::request_failed(std::make_error_code(std::errc::permission_denied)); },
       "request failed: Permission denied\n"},
      {"plain message", [] { return server::request_failed("invalid hash"); }, "request failed: invalid hash\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    // Only the outermost message reaches the log line: "missing chunk" but not its cause, and the
    // system text for an error code. Every case returns the same 400 and generic message.
    auto error = c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(error.status, 400u);
    EXPECT_EQ(error.message, "Request could not be applied; check server log");
  }
}

TEST(Answers, Forms) {
  // An ApiError converts into a plain-text UTF-8 response carrying its message as the body.
  server::Response error = server::ApiError{401, "Device is not authorised"};
  EXPECT_EQ(error.status, 401u);
  EXPECT_EQ(error.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(error.body, "Device is not authorised");
  auto bytes = server::bytes_answer("abc");
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  // A 204 carries no content type at all, not even a default.
  auto empty = server::empty_answer();
  EXPECT_EQ(empty.status, 204u);
  EXPECT_EQ(empty.content_type, "");
  EXPECT_EQ(empty.body, "");
}

}  // namespace

namespace {

// The cases follow the order of the checks: content type (415 even with a "{" body), then length
// (413 at body_limit + 1 bytes), then JSON syntax (400), then mapping onto the type (422). Each
// case passes every earlier check.
TEST(JsonBody, RefusalsInOrder) {
  struct Case {
    std::string label, content_type, body;
    unsigned status;
    std::string message;
  } cases[] = {
      {"not JSON typed", "text/plain", "{", 415, "Expected request with `Content-Type: application/json`"},
      {"too long", "application/json", std::string(server::body_limit + 1, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"truncated", "application/json", "{\"path\":", 400, 
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8"},
      {"trailing text", "application/json", "{\"path\":\"a\"} x", 400, 
       "Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {"member of the wrong type", "application/json", "{\"path\":\"a\",\"content\":{\"hash\":\"h\",\"size\":\"1\",\"chunks\":[]}}", 422, 
       "Failed to deserialize the JSON body into the target type: content.size: invalid type: string \"1\", expected u64 at line 1 column 44"},
      {"missing member", "application/json", "{\"expected\":null}", 422, 
       "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server::Request r = request("POST", "/v1/commit");
    r.headers.add("Content-Type", c.content_type);
    r.body = c.body;
    auto body = server::json_body<model::Commit>(r);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().status, c.status);
    EXPECT_EQ(body.error().message, c.message);
  }
  // Parameters in the content type, whitespace around the JSON including a trailing newline, and a
  // null content member are all accepted.
  server::Request r = request("POST", "/v1/commit");
  r.headers.add("Content-Type", "application/json; charset=utf-8");
  r.body = " {\"path\":\"a/b\",\"expected\":3,\"content\":null} \n";
  auto body = server::json_body<model::Commit>(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->path, "a/b");
  EXPECT_EQ(body->expected, 3u);
}

TEST(JsonAnswer, CompactRecord) {
  // The JSON has no spaces and keeps the member order hash, size, chunks.
  auto answer = server::json_answer(model::Content{"h", 1, {"c"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, "{\"hash\":\"h\",\"size\":1,\"chunks\":[\"c\"]}");
}

}  // namespace

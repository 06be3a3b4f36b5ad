// The transport-neutral half: headers, the JSON media type, the route table and the error
// answers, without a network.

#include <stdexcept>

#include "gtest/gtest.h"
#include "server/http.h"

namespace {

server::Request request(std::string method, std::string path) {
  server::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

TEST(Headers, NamesMatchRegardlessOfCaseAndTheFirstWins) {
  server::Headers headers;
  headers.add("Content-Type", "text/plain");
  headers.add("X-Two", "1");
  headers.add("x-two", "2");
  EXPECT_EQ(headers.find("content-type"), "text/plain");
  EXPECT_EQ(headers.find("X-TWO"), "1");
  EXPECT_FALSE(headers.find("x-three"));
  ASSERT_EQ(headers.all().size(), 3u);
  EXPECT_EQ(headers.all()[2].name, "x-two");
}

TEST(JsonContentType, AcceptsJsonMediaTypesOnly) {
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
    if (c.value) headers.add("Content-Type", *c.value);
    EXPECT_EQ(server::is_json_content_type(headers), c.json);
  }
}

server::Routes table() {
  server::Routes routes;
  auto named = [](std::string name) {
    return [name](const server::Request& r) { return server::Response(200, "text/plain", name + ":" + r.id); };
  };
  routes.get("/v1/manifest", named("manifest"));
  routes.get("/v1/chunks/{id}", named("get_chunk"));
  routes.put("/v1/chunks/{id}", named("put_chunk"));
  routes.post("/v1/logout", named("logout"), server::Run::blocking);
  return routes;
}

TEST(Routes, MatchesMethodAndPath) {
  auto routes = table();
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
    if (c.status != 0) {
      ASSERT_FALSE(route);
      EXPECT_EQ(static_cast<int>(route.error().status), c.status);
      EXPECT_EQ(route.error().body, "");
      continue;
    }
    ASSERT_TRUE(route);
    auto answer = server::Routes::answer(**route, r);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.head, c.method == "HEAD");
  }
  auto r = request("POST", "/v1/logout");
  EXPECT_EQ((*routes.find(r))->run, server::Run::blocking);
}

TEST(Routes, ThrowingHandlerIsRequestFailed) {
  server::Routes routes;
  routes.get("/boom", [](const server::Request&) -> server::Response { throw std::runtime_error("it broke"); });
  auto r = request("GET", "/boom");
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
    auto error = c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(error.status, 400u);
    EXPECT_EQ(error.message, "Request could not be applied; check server log");
  }
}

TEST(Answers, Forms) {
  server::Response error = server::ApiError{401, "Device is not authorised"};
  EXPECT_EQ(error.status, 401u);
  EXPECT_EQ(error.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(error.body, "Device is not authorised");
  auto bytes = server::bytes_answer("abc");
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  auto empty = server::empty_answer();
  EXPECT_EQ(empty.status, 204u);
  EXPECT_EQ(empty.content_type, "");
  EXPECT_EQ(empty.body, "");
}

}  // namespace

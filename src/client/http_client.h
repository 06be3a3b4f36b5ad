#pragma once
// The sync client's HTTPS client, pinned to one server: it trusts the server's own
// certificate and nothing else, speaks HTTPS only, never uses a proxy and never follows a
// redirect. Every request goes to the server text followed by "/v1/" and the route.
//
// Not thread-safe, apart from `wake`. `send` blocks the caller until the answer has been
// read or a time limit has passed: 5 s to connect, 120 s for the whole request, even while
// its bytes still move. `start` and `finished` run several requests side by side, each
// with the same limits, on the caller's thread. One connection is kept and reused across
// the requests of one client; HTTP/2 is used when the server offers it, and requests then
// run side by side on it as streams; over HTTP/1.1 they take turns on the one connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/records.h"
#include "model/buffer_pool.h"
#include "model/core/error.h"
#include "model/json/json.h"
#include "model/records.h"

namespace client {

class LinkRate;

// Every request, however its bytes still move, ends after this long.
inline constexpr std::chrono::milliseconds whole_request_limit{120'000};

enum class Method { get, head, put, post };

struct Request {
  Method method = Method::get;
  std::string_view route{};       // after "/v1/": "manifest", "chunks/<id>", "login"
  std::string_view body{};        // sent as it is by PUT and POST
  std::string_view content_type{};  // empty: no Content-Type header
  // The bearer token; absent: the client's own. Empty: no Authorization header (sign-in).
  std::optional<std::string_view> token{};
  // The answer's body is cut at this many bytes; a body that reaches the limit ends the
  // transfer there, and the caller sees a body of exactly `body_limit` bytes.
  std::size_t body_limit = SIZE_MAX;
  // When given, the body goes straight into a buffer taken from this pool (at most
  // model::buffer_size bytes, a further limit), and the request gives it back unless its
  // answer is handed on. The pool must outlive the request.
  model::BufferPool* into = nullptr;
};

struct Response {
  long status = 0;
  std::string body;       // empty for a request with a buffer (`Request::into`)
  model::Buffer buffer;   // the body of a request with a buffer
  std::string request;    // "GET /v1/manifest", for messages
};

// A status that an operation answers with its own message instead of the status error.
struct Refusal {
  long status;
  std::string message;
};

class HttpClient {
 public:
  // A client for `server` (checked with model::validate_endpoint, whose error is returned)
  // that trusts only the PEM certificate `certificate` and sends `token` as its bearer
  // token. Fails when `certificate` holds no certificate or the library cannot be set up.
  static model::Result<HttpClient> create(std::string_view server, std::string_view certificate,
                                          std::string token);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one request and reads the whole answer. Any status is an answer, 3xx included;
  // only a transport failure (no connection, TLS failure, time limit) is an error, and it
  // names the request and the cause; a certificate other than the pinned one is "the
  // server's certificate is not the one this folder was paired with", the library's words
  // as its cause. Only while no started request runs.
  model::Result<Response> send(const Request& request);

  // Starts `request` beside those already running; `finished` hands back its answer,
  // named by `tag`. The request's route and body must stay valid until then (or until
  // `abandon`). Fails only when the request cannot be set up.
  model::Status start(const Request& request, std::size_t tag);

  struct Finished {
    std::size_t tag;
    model::Result<Response> answer;  // as `send` would have returned it
  };
  // Waits until one started request has finished and returns it; none when none runs.
  std::optional<Finished> finished();
  // As `finished`, and also none as soon as `wake` has been called since it last
  // returned so: work done beside the requests on another thread can hand back to the
  // caller without holding the requests up.
  std::optional<Finished> finished_or_woken();
  // Ends a `finished_or_woken` that waits, or the next one. The one call of the client
  // that any thread may make.
  void wake();

  // How many started requests have not been handed back yet.
  std::size_t running() const;

  // How fast the client's connection has carried bodies, kept for the client's life by
  // whoever starts requests that carry them.
  LinkRate& link_rate();

  // Stops every started request that has not been handed back; their answers are lost.
  void abandon();

  // Sends `request` and reads the answer as a `T`. The error is the transport error, the
  // message of the refusal whose status the answer has, the status error of any other
  // status of 400 or above, or "unreadable answer to {request}" over the reader's message.
  template <class T>
  model::Result<T> call(const Request& request, std::initializer_list<Refusal> refusals = {});

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::optional<Finished> wait_for_answer(bool or_woken);
  std::unique_ptr<Handle> handle_;
};

// Abandons the client's started requests when it goes, so that no request outlives the
// buffers it sends from, whichever way its caller leaves.
class StartedRequests {
 public:
  explicit StartedRequests(HttpClient& client) : client_(client) {}
  StartedRequests(const StartedRequests&) = delete;
  StartedRequests& operator=(const StartedRequests&) = delete;
  ~StartedRequests() { client_.abandon(); }

 private:
  HttpClient& client_;
};

// The client of a paired folder: the invitation's server, certificate and token.
model::Result<HttpClient> http_client(const ClientConfig& config);

// The error for an answer whose status the operation does not expect: it names the status
// and the request, with the server's text (if any) as its cause.
model::Error status_error(const Response& response);

// Nothing for a status below 400, otherwise the status error.
model::Status expect_success(const Response& response);

// The compact JSON of `record` as a request body.
template <class T>
model::Result<std::string> json_body(const T& record) {
  return model::json::write(record, model::json::Layout::compact);
}

// The record `T` that an answer carries; a body that does not read as one is the error.
template <class T>
model::Result<T> read_answer(const Response& response) {
  auto parsed = model::json::read<T>(response.body);
  if (!parsed) return model::fail("unreadable answer to " + response.request, parsed.error().to_error());
  return std::move(*parsed);
}

template <class T>
model::Result<T> HttpClient::call(const Request& request, std::initializer_list<Refusal> refusals) {
  Response answer = VERROW_TRY(send(request));
  for (const Refusal& refusal : refusals)
    if (answer.status == refusal.status) return model::fail(refusal.message);
  VERROW_TRY(expect_success(answer));
  return read_answer<T>(answer);
}

}  // namespace client

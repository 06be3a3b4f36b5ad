#pragma once
// Requests, answers and the route table of the HTTPS API, independent of any transport.
// A handler never sees a socket: it takes the request (and whatever state it captured) and
// returns an answer. The HTTP/1.1 and HTTP/2 connections of the HTTPS service
// (https_service.h) are two transports over one `Routes`.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "model/content.h"
#include "model/core/error.h"
#include "model/json/json.h"
#include "server/buffer_pool.h"

namespace server {

// Longest request body the framework accepts: the largest chunk (4 MiB) plus 1 KiB, so
// that every chunk upload of a legal size reaches its handler.
inline constexpr std::size_t body_limit = model::largest_request_body;

// Idle buffers the route table keeps (BufferPool): a few chunks' worth.
inline constexpr std::size_t kept_buffers = 8;

struct Header {
  std::string name;
  std::string value;
};

// Request headers in arrival order; names compare regardless of ASCII case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // The value of the first header called `name`, or nullopt.
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  std::vector<Header> headers_;
};

// Whether anyone can still hear the answer to a request: not once its stream was reset or
// its connection has gone. The transport ends it; copies share one mark, and so does a
// request moved to its handler with the one left behind, which the transport still holds.
class Hearing {
 public:
  Hearing() = default;
  Hearing(const Hearing&) = default;
  Hearing& operator=(const Hearing&) = default;

  bool ended() const {
    return mark_->load(std::memory_order_relaxed) || (parent_ && parent_->load(std::memory_order_relaxed));
  }
  void end() const { mark_->store(true, std::memory_order_relaxed); }
  // Ended as well once `other` is: a request's with its connection's.
  void follow(const Hearing& other) { parent_ = other.mark_; }

 private:
  std::shared_ptr<std::atomic<bool>> mark_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const std::atomic<bool>> parent_;
};

struct Request {
  std::string method;  // as sent: "GET", "HEAD", "PUT", "POST", ...
  std::string path;    // the target without its query
  Headers headers;
  std::string id;      // the route's {id} segment, percent-decoded; empty for other routes
  std::string body;    // at most `body_limit` bytes
  Hearing hearing = {};
};

// The error value of every handler: answered with its status, Content-Type
// "text/plain; charset=utf-8" and the message as the whole body.
struct ApiError {
  unsigned status = 400;
  std::string message;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // An answer to HEAD: the headers, Content-Length included, go out without the body.
  bool head = false;
  // The length of a body that was never read (an answer to HEAD that looked only at a
  // file's size); `body` is then empty.
  std::optional<std::size_t> unread_length;

  Response() = default;
  Response(unsigned status, std::string content_type, std::string body)
      : status(status), content_type(std::move(content_type)), body(std::move(body)) {}
  // Lets a handler `return error;` for any ApiError.
  Response(ApiError error);

  // What Content-Length says: the body's length, or the unread one.
  std::size_t content_length() const { return unread_length.value_or(body.size()); }
};

// The answer for a request that can no longer be heard (Hearing): its handler does not run,
// and nobody reads this.
inline ApiError unheard_error() { return {503, ""}; }

// 200 with the bytes as "application/octet-stream".
Response bytes_answer(std::string bytes);
// bytes_answer for a HEAD of `length` bytes that were never read: no body, that length.
Response unread_bytes_answer(std::size_t length);
// 204 with an empty body.
Response empty_answer();
// 200 with the record as compact JSON ("application/json"); a record that cannot be
// written is answered through request_failed.
template <class T>
Response json_answer(const T& record);

// The answer to every failure without a status of its own: writes "request failed: " and
// the error's own message (an Error's outermost message, not its causes) as one line to
// standard error, and returns 400 "Request could not be applied; check server log".
ApiError request_failed(const model::Error& error);
ApiError request_failed(const std::error_code& error);
ApiError request_failed(std::string_view message);

// True when the first Content-Type header names a JSON media type: type application with
// subtype json or any subtype ending in "+json", parameters allowed.
bool is_json_content_type(const Headers& headers);

// The framework's refusals before a handler runs.
ApiError not_json_error();   // 415
ApiError too_large_error();  // 413
// A reader failure as 400 (malformed JSON) or 422 (JSON that is not the record).
ApiError json_read_error(const model::json::ReadError& error);

// The JSON body of a request as a `T`, in the order: JSON Content-Type (415), the body
// limit (413), well-formed JSON (400), the record (422).
template <class T>
std::expected<T, ApiError> json_body(const Request& request);

// The route table: method + path, a path having at most one "{id}" segment that matches
// any one non-empty segment. Methods compare exactly. HEAD on a GET route is answered by
// the GET handler, without the body but with its length; a path that no route has gets
// 404, a known path with another method 405, both with an empty body.
class Routes {
 public:
  using Handler = std::function<Response(const Request&)>;
  template <class T>
  using JsonHandler = std::function<Response(const Request&, T)>;

  struct Route {
    std::string method;
    std::vector<std::string> segments;  // of the pattern; "{id}" marks the id segment
    Handler handler;
    bool json = false;  // takes a JSON body: its Content-Type is judged before the body
  };

  void get(std::string_view pattern, Handler handler);
  void put(std::string_view pattern, Handler handler);
  void post(std::string_view pattern, Handler handler);
  // A POST route whose handler gets the body read as a `T` (json_body); refusals of the
  // body are answered without calling it.
  template <class T>
  void post_json(std::string_view pattern, JsonHandler<T> handler);

  // For the transports, once the head of a request is in: the route that takes it (and
  // `request.id` set), or the framework's own answer (404, 405, or 415 for a JSON route).
  // The body is not looked at.
  std::expected<const Route*, Response> find(Request& request) const;
  // Runs the route's handler on the complete request. A handler that throws is answered
  // through request_failed. Marks answers to HEAD.
  static Response answer(const Route& route, const Request& request);

  // Tells whose device's token a request head carries: the device's account, or nullopt
  // for none known. The transports ask once a head is in, before its body or its answer
  // takes room, so that strangers never take the room of devices and one account never
  // takes all of it; it changes no answer. Thread-safe; without one, no head has one.
  using DeviceAccount = std::function<std::optional<std::string>(const Headers&)>;
  void recognise(DeviceAccount device_account);
  std::optional<std::string> device_account(const Headers& headers) const {
    return device_account_ ? device_account_(headers) : std::nullopt;
  }

  // The buffers that request bodies and chunk answers are read into, shared by the
  // transports and the routes that read chunks.
  const std::shared_ptr<BufferPool>& buffers() const { return buffers_; }

 private:
  void add(std::string method, std::string_view pattern, Handler handler, bool json);
  std::vector<Route> routes_;
  DeviceAccount device_account_;
  std::shared_ptr<BufferPool> buffers_ = std::make_shared<BufferPool>(kept_buffers);
};

// ---- Templates ------------------------------------------------------------------------

template <class T>
Response json_answer(const T& record) {
  auto text = model::json::write(record, model::json::Layout::compact);
  if (!text) return request_failed(text.error());
  return Response(200, "application/json", std::move(*text));
}

template <class T>
std::expected<T, ApiError> json_body(const Request& request) {
  if (!is_json_content_type(request.headers)) return std::unexpected(not_json_error());
  if (request.body.size() > body_limit) return std::unexpected(too_large_error());
  auto value = model::json::read<T>(request.body);
  if (!value) return std::unexpected(json_read_error(value.error()));
  return std::move(*value);
}

template <class T>
void Routes::post_json(std::string_view pattern, JsonHandler<T> handler) {
  add(
      "POST", pattern,
      [handler = std::move(handler)](const Request& request) -> Response {
        auto body = json_body<T>(request);
        if (!body) return body.error();
        return handler(request, std::move(*body));
      },
      true);
}

}  // namespace server

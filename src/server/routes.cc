/*
 * Keeps the route table as a list of method, segment pattern and handler, searched in the order
 * the routes were added. find splits the request path, matches it segment by segment with one
 * "{id}" wildcard, treats HEAD as GET, stores the percent-decoded id in the request and tells 404
 * from 405. answer then runs the chosen handler, turns any exception into a failure response and
 * marks HEAD answers.
 */
#include <exception>

#include "model/core/text.h"
#include "server/http.h"

namespace server {
namespace {

constexpr std::string_view id_segment = "{id}";

// The segments after the leading "/"; nullopt for a path that does not start with one.
std::optional<std::vector<std::string_view>> split(std::string_view path) {
  // "/a/b/" splits into "a", "b" and ""; "/" gives one empty segment, so a trailing slash changes
  // the segment count and the match.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// The raw id segment when `path` matches the pattern ("" for a pattern without one).
std::optional<std::string_view> match(const std::vector<std::string>& pattern,
                                      const std::vector<std::string_view>& path) {
  // Segment counts must be equal, so a pattern never matches a longer or shorter path.
  if (pattern.size() != path.size()) return std::nullopt;
  std::string_view id;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == id_segment) {
      // An empty wildcard segment, as in "/v1/files/", matches nothing.
      if (path[i].empty()) return std::nullopt;
      id = path[i];
    } else if (pattern[i] != path[i]) {
      return std::nullopt;
    }
  }
  // Without a wildcard this is an engaged but empty view, which sets the request id to empty.
  return id;
}

}  // namespace

void Routes::get(std::string_view pattern, Handler handler) { add("GET", pattern, std::move(handler), false); }
void Routes::put(std::string_view pattern, Handler handler) { add("PUT", pattern, std::move(handler), false); }
void Routes::post(std::string_view pattern, Handler handler) { add("POST", pattern, std::move(handler), false); }

void Routes::add(std::string method, std::string_view pattern, Handler handler, bool json) {
  Route route{std::move(method), {}, std::move(handler), json};
  // A pattern that does not start with "/" makes value() throw while the routes are being built.
  auto segments = split(pattern).value();
  route.segments.assign(segments.begin(), segments.end());
  routes_.push_back(std::move(route));
}

std::expected<const Routes::Route*, Response> Routes::find(Request& request) const {
  auto path = split(request.path);
  bool path_known = false;
  if (path) {
    // HEAD is served by the GET route of the path.
    std::string_view method = request.method;
    if (method == "HEAD") method = "GET";
    for (const Route& route : routes_) {
      auto id = match(route.segments, *path);
      if (!id) continue;
      // A path that matches some route under another method makes the answer 405 instead of 404.
      path_known = true;
      if (route.method != method) continue;
      request.id = model::percent_decode(*id);
      // The content-type check runs only after the method matched, so a wrong method still gets
      // 405.
      if (route.json && !is_json_content_type(request.headers)) return std::unexpected(not_json_error());
      return &route;
    }
  }
  return std::unexpected(Response(path_known ? 405 : 404, "", ""));
}

void Routes::recognise(DeviceAccount device_account) { device_account_ = std::move(device_account); }

// Any exception from a handler becomes a failure response, so it never reaches the transport.
Response Routes::answer(const Route& route, const Request& request) {
  Response response;
  try {
    response = route.handler(request);
  } catch (const std::exception& error) {
    response = request_failed(error.what());
  } catch (...) {
    response = request_failed("request handler failed");
  }
  // Set after the handler has run, so error responses to HEAD are marked as well.
  response.head = request.method == "HEAD";
  return response;
}

}  // namespace server

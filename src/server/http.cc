/*
 * Implements the transport-free parts of http.h. These are header lookup, the canned answers and
 * errors, and the Content-Type test for JSON bodies, whose token rules use HTTP's tchar set.
 */
#include "server/http.h"

#include "model/core/text.h"
#include "server/log_line.h"

namespace server {
namespace {

// Letters, digits and the listed punctuation are allowed. Space, '/' and ';' are not, so a type
// containing them is refused.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Only space and tab are stripped, the optional whitespace HTTP allows around header parts.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void Headers::add(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }

// The scan is linear and the first match wins, so the later values of a repeated header are never
// seen.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& header : headers_)
    if (model::equals_ignoring_ascii_case(header.name, name)) return header.value;
  return std::nullopt;
}

Response::Response(ApiError error)
    : status(error.status), content_type("text/plain; charset=utf-8"), body(std::move(error.message)) {}

Response bytes_answer(std::string bytes) { return Response(200, "application/octet-stream", std::move(bytes)); }

// content_length() then reports `length` even though the body is empty.
Response unread_bytes_answer(std::size_t length) {
  Response answer(200, "application/octet-stream", "");
  answer.unread_length = length;
  return answer;
}

Response empty_answer() { return Response(204, "", ""); }

// The detail goes only to the log; the client always gets the same 400 text.
ApiError request_failed(std::string_view message) {
  write_log_line("request failed: " + std::string(message));
  return ApiError{400, "Request could not be applied; check server log"};
}

ApiError request_failed(const model::Error& error) { return request_failed(error.message()); }

ApiError request_failed(const std::error_code& error) { return request_failed(error.message()); }

bool is_json_content_type(const Headers& headers) {
  auto value = headers.find("content-type");
  if (!value) return false;
  std::string_view media = *value;
  // Parameters after ';' are cut first. For example, "Application/JSON ; charset=utf-8" gives
  // "Application/JSON", which then passes the case-insensitive checks.
  media = trim(media.substr(0, media.find(';')));
  std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = media.substr(0, slash), subtype = media.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !model::equals_ignoring_ascii_case(type, "application")) return false;
  constexpr std::string_view suffix = "+json";
  // The size check requires something before "+json": "+json" alone is refused, while "vnd.x+json"
  // is accepted.
  return model::equals_ignoring_ascii_case(subtype, "json") ||
         (subtype.size() > suffix.size() &&
          model::equals_ignoring_ascii_case(subtype.substr(subtype.size() - suffix.size()), suffix));
}

ApiError not_json_error() { return ApiError{415, "Expected request with `Content-Type: application/json`"}; }

ApiError too_large_error() { return ApiError{413, "Failed to buffer the request body: length limit exceeded"}; }

ApiError json_read_error(const model::json::ReadError& error) {
  // Syntax errors are 400 and any other read failure is 422, with the field path when the reader
  // gives one.
  if (error.kind == model::json::ErrorKind::syntax)
    return ApiError{400, "Failed to parse the request body as JSON: " + error.message};
  std::string message = "Failed to deserialize the JSON body into the target type: ";
  if (!error.path.empty()) message += error.path + ": ";
  return ApiError{422, message + error.message};
}

}  // namespace server

#pragma once
// libcurl calls to a server on 127.0.0.1 over HTTP/1.1 or HTTP/2 that trust one
// certificate file alone: one at a time on a kept connection, or many at once.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

enum class Protocol { http1, http2 };
std::string protocol_name(Protocol protocol);

struct Reply {
  int code = 0;     // CURLcode: not 0 when there was no answer
  long status = 0;  // 0 without an answer
  long version = 0;  // CURL_HTTP_VERSION_1_1 or CURL_HTTP_VERSION_2_0
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string content_type;
  long long content_length = -1;  // as the Content-Length header said, -1 without one
  long new_connections = 0;
};

struct Call {
  std::string method = "GET";
  std::string path{};
  std::optional<std::string> body{};
  std::vector<std::string> headers{};  // "Name: value"
  std::optional<std::string> token{};  // sent as "Authorization: Bearer {token}"
};
inline Call get(std::string path, std::vector<std::string> headers = {}) {
  return Call("GET", std::move(path), std::nullopt, std::move(headers));
}

// One libcurl handle: its connection is kept and reused between calls.
class Client {
 public:
  Client(int port, std::filesystem::path certificate, Protocol protocol);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply call(const Call& call);
  Reply get(const std::string& path, const std::string& token) { return call({.path = path, .token = token}); }
  // A JSON body with Content-Type application/json.
  Reply post_json(const std::string& path, const std::optional<std::string>& token, const std::string& json);

 private:
  int port_;
  std::filesystem::path certificate_;
  Protocol protocol_;
  void* curl_;
};

// Runs `calls` at once over one libcurl multi handle (HTTP/2: multiplexed on one connection).
std::vector<Reply> call_all(int port, const std::filesystem::path& certificate, Protocol protocol,
                            const std::vector<Call>& calls);

}  // namespace testing_support

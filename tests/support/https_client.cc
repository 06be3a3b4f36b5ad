#include "support/https_client.h"

#include <curl/curl.h>

#include <csignal>

#include "model/core/text.h"

namespace testing_support {
namespace {

// Writes to a socket the server has closed must fail, not end the test program (handles
// are made with CURLOPT_NOSIGNAL, and tests write raw TLS too); libcurl's process-wide
// set-up comes before any thread makes a handle.
const bool curl_ready = [] {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return true;
}();

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
  // Returning fewer bytes than given would make libcurl abort the transfer, so the whole chunk is
  // always taken.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(out);
  std::string line(data, size * count);
  // The headers of an interim answer such as 100 Continue are dropped when the next status line
  // comes, so only the last answer's remain.
  if (line.starts_with("HTTP/")) headers.clear();  // a new (final or interim) answer
  auto colon = line.find(':');
  // The status line and the blank line that ends the head have no colon and are skipped.
  if (colon == std::string::npos) return size * count;
  // Names are lower-cased for lookup; a repeated header keeps only its last value.
  std::string name = model::ascii_lower(line.substr(0, colon));
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
  headers[name] = value;
  return size * count;
}

struct Prepared {
  curl_slist* headers = nullptr;
  Reply reply;
};

void prepare(CURL* curl, int port, const std::filesystem::path& certificate, Protocol protocol, const Call& call,
             Prepared& p) {
  std::string url = "https://127.0.0.1:" + std::to_string(port) + call.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // With CAPATH cleared, only the given certificate is trusted.
  curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  // No proxy for any host, so proxy settings in the environment do not divert 127.0.0.1.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   protocol == Protocol::http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Options a previous call on a reused handle may have set are reset first: body on, no custom
  // method, plain GET.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (call.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET" || call.body) {
    if (call.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
      // libcurl does not copy POSTFIELDS, so call.body must outlive the transfer; the explicit
      // size sends bodies with zero bytes whole.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  // The list lives in Prepared for the whole transfer and is freed in finish.
  for (const auto& header : call.headers) p.headers = curl_slist_append(p.headers, header.c_str());
  if (call.token) p.headers = curl_slist_append(p.headers, ("Authorization: Bearer " + *call.token).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, p.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &p.reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &p.reply.headers);
}

void finish(CURL* curl, CURLcode code, Prepared& p) {
  p.reply.code = code;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &p.reply.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &p.reply.version);
  // Counts connections newly made for this transfer; 0 when an existing one was reused.
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &p.reply.new_connections);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  if (type) p.reply.content_type = type;
  // Stays -1 when the length is unknown.
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  p.reply.content_length = length;
  curl_slist_free_all(p.headers);
  p.headers = nullptr;
}

}  // namespace

std::string protocol_name(Protocol protocol) { return protocol == Protocol::http1 ? "http1" : "http2"; }

// One easy handle per Client, so its calls can reuse a connection.
Client::Client(int port, std::filesystem::path certificate, Protocol protocol)
    : port_(port), certificate_(std::move(certificate)), protocol_(protocol), curl_(curl_easy_init()) {}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Reply Client::call(const Call& call) {
  CURL* curl = static_cast<CURL*>(curl_);
  Prepared p;
  prepare(curl, port_, certificate_, protocol_, call, p);
  finish(curl, curl_easy_perform(curl), p);
  return p.reply;
}

Reply Client::post_json(const std::string& path, const std::optional<std::string>& token, const std::string& json) {
  return call({.method = "POST", .path = path, .body = json, .headers = {"Content-Type: application/json"},
               .token = token});
}

std::vector<Reply> call_all(int port, const std::filesystem::path& certificate, Protocol protocol,
                            const std::vector<Call>& calls) {
  CURLM* multi = curl_multi_init();
  // Lets transfers share one HTTP/2 connection.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  std::vector<CURL*> handles;
  // Sized once and never resized, so the pointers given to libcurl's callbacks stay valid.
  std::vector<Prepared> prepared(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    CURL* curl = curl_easy_init();
    prepare(curl, port, certificate, protocol, calls[i], prepared[i]);
    // Each handle waits for a connection it can multiplex on instead of opening its own.
    curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    // The call's index is stored in the handle, so a finished transfer finds its Prepared
    // directly.
    curl_easy_setopt(curl, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
    curl_multi_add_handle(multi, curl);
    handles.push_back(curl);
  }
  int running = 1;
  while (running) {
    curl_multi_perform(multi, &running);
    while (true) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi, &left);
      if (!message) break;
      // Only completion messages are handled.
      if (message->msg != CURLMSG_DONE) continue;
      char* index = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
      finish(message->easy_handle, message->data.result, prepared[reinterpret_cast<std::size_t>(index)]);
    }
    // Waits up to 1 s for activity before performing again.
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    curl_multi_remove_handle(multi, handles[i]);
    curl_easy_cleanup(handles[i]);
    // Replies follow the order of calls, whatever order they finished in.
    replies.push_back(std::move(prepared[i].reply));
  }
  curl_multi_cleanup(multi);
  return replies;
}

}  // namespace testing_support

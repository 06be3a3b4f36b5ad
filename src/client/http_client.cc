#include "client/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "model/endpoint.h"

namespace client {

struct HttpClient::Handle {
  CURL* curl = nullptr;
  std::string base;  // server text + "/v1/"
  std::string token;
  char error[CURL_ERROR_SIZE] = {};
  std::string* body = nullptr;  // the answer being read
  std::size_t body_limit = SIZE_MAX;
  bool limit_reached = false;

  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user);
  model::Status configure(std::string_view certificate);

  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

namespace {

// The most reserved for an answer ahead of its bytes, whatever length the server announces.
constexpr std::size_t reserve_limit = 8 << 20;

const char* method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::head: return "HEAD";
    case Method::put: return "PUT";
    case Method::post: return "POST";
  }
  return "GET";
}

// libcurl's global set-up is not safe to race with the first easy handle.
bool global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

// libcurl parses the trusted certificate only when it connects; check it now so that a
// broken invitation fails when the client is built rather than on every request.
bool holds_certificate(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  X509_free(cert);
  return true;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool add_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

std::size_t HttpClient::Handle::collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Handle*>(user);
  std::size_t n = size * count;
  if (h->body->empty()) {
    // Room for the announced body at once: grown piece by piece, a 4 MiB chunk would be
    // copied and faulted in several times over.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(h->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      h->body->reserve(std::min({static_cast<std::size_t>(announced), h->body_limit, reserve_limit}));
  }
  std::size_t room = h->body_limit - h->body->size();
  if (n >= room) {
    h->body->append(data, room);
    h->limit_reached = true;
    return n == room ? n : 0;  // 0 ends the transfer
  }
  h->body->append(data, n);
  return n;
}

model::Status HttpClient::Handle::configure(std::string_view certificate) {
  CURL* c = curl;
  curl_blob ca{const_cast<char*>(certificate.data()), certificate.size(), CURL_BLOB_COPY};
  CURLcode code = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error);
  set(CURLOPT_NOSIGNAL, 1L);
  // The pinned certificate is the only root: the built-in bundle and directory are
  // switched off, or libcurl would still consult the system's stores.
  set(CURLOPT_CAINFO_BLOB, &ca);
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy and "*" as the no-proxy list: neither configuration nor the
  // environment's proxy variables can route a request elsewhere.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  set(CURLOPT_TIMEOUT_MS, 120000L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_WRITEFUNCTION, &collect);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  if (code != CURLE_OK) return model::fail("cannot set up the HTTPS client", model::Error(curl_easy_strerror(code)));
  return {};
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

model::Result<HttpClient> HttpClient::create(std::string_view server, std::string_view certificate,
                                             std::string token) {
  VERROW_TRY(model::validate_endpoint(server));
  if (!holds_certificate(certificate)) return model::fail("invalid server certificate: no PEM certificate found");
  if (!global_init()) return model::fail("cannot set up the HTTPS client");
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  if (h->curl == nullptr) return model::fail("cannot set up the HTTPS client");
  // The endpoint check allows only "/" after the address; the routes bring their own.
  std::string_view origin = server;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  h->base = std::string(origin) + "/v1/";
  h->token = std::move(token);
  VERROW_TRY(h->configure(certificate));
  return HttpClient(std::move(h));
}

model::Result<Response> HttpClient::send(const Request& request) {
  Handle& h = *handle_;
  CURL* c = h.curl;
  Response response;
  response.request = std::string(method_name(request.method)) + " /v1/" + std::string(request.route);
  std::string url = h.base + std::string(request.route);

  HeaderList headers(nullptr, &curl_slist_free_all);
  std::string_view token = request.token ? *request.token : std::string_view(h.token);
  bool ok = true;
  if (!token.empty()) ok = ok && add_header(headers, "Authorization: Bearer " + std::string(token));
  bool has_body = request.method == Method::put || request.method == Method::post;
  if (has_body) {
    // Without a type of its own libcurl would label the body as a form.
    ok = ok && add_header(headers, "Content-Type:" + (request.content_type.empty()
                                                           ? std::string()
                                                           : " " + std::string(request.content_type)));
    // No "100 Continue" round trip before large bodies.
    ok = ok && add_header(headers, "Expect:");
  }
  if (!ok) return model::fail(response.request + " failed: out of memory");

  CURLcode code = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
  };
  // The handle is kept for its connection; every request states its method afresh.
  // Setting the body fields selects POST, so they are cleared before GET is chosen.
  set(CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  switch (request.method) {
    case Method::get: break;
    case Method::head: set(CURLOPT_NOBODY, 1L); break;
    case Method::put:
    case Method::post:
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
      if (request.method == Method::put) set(CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  if (code != CURLE_OK)
    return model::fail(response.request + " failed: " + curl_easy_strerror(code));

  h.error[0] = '\0';
  h.body = &response.body;
  h.body_limit = request.body_limit;
  h.limit_reached = false;
  code = curl_easy_perform(c);
  h.body = nullptr;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (code == CURLE_WRITE_ERROR && h.limit_reached) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string message = response.request + " failed: " + curl_easy_strerror(code);
    if (h.error[0] != '\0') return model::fail(std::move(message), model::Error(h.error));
    return model::fail(std::move(message));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

model::Result<Response> HttpClient::get(std::string_view route, std::size_t body_limit) {
  return send({.method = Method::get, .route = route, .body_limit = body_limit});
}

model::Result<Response> HttpClient::head(std::string_view route) {
  return send({.method = Method::head, .route = route});
}

model::Result<Response> HttpClient::put(std::string_view route, std::string_view bytes) {
  return send({.method = Method::put, .route = route, .body = bytes, .content_type = "application/octet-stream"});
}

model::Result<Response> HttpClient::post_json(std::string_view route, std::string_view json) {
  return send({.method = Method::post, .route = route, .body = json, .content_type = "application/json"});
}

model::Result<HttpClient> http_client(const model::ClientConfig& config) {
  const auto& invitation = config.invitation;
  return HttpClient::create(invitation.server, invitation.certificate, invitation.token);
}

model::Error status_error(const Response& response) {
  std::string message = "server answered HTTP " + std::to_string(response.status) + " to " + response.request;
  // The server's answers to failures are one line of plain text; keep only that much.
  std::string_view text = response.body;
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text = text.substr(0, cut);
  }
  bool printable = !text.empty();
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7f) printable = false;
  if (printable) return model::Error(std::move(message), model::Error(std::string(text)));
  return model::Error(std::move(message));
}

model::Status expect_success(const Response& response) {
  if (response.status >= 400) return model::fail(status_error(response));
  return {};
}

}  // namespace client

#include "client/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "client/link_rate.h"
#include "model/core/text.h"
#include "model/net/endpoint.h"

namespace client {

namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One request on its way: a libcurl easy handle, kept for the next request once this one
// has been handed back, and what the request has gathered so far.
struct Transfer {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::size_t tag = 0;
  std::string url;
  HeaderList headers{nullptr, &curl_slist_free_all};
  Response response;
  std::size_t body_limit = SIZE_MAX;
  model::BufferPool* pool = nullptr;  // the request's buffer's, if it has one
  bool limit_reached = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

// The client drives libcurl through its socket interface and polls the sockets itself:
// libcurl 7.88 asks to write to an HTTP/2 connection whose streams have no send window
// left, and a writable socket would wake its own poll at once, over and over. A wake-up
// that only found the socket writable and moved nothing is taken for such a stall: until
// something is read, the wait then listens for reading alone.
struct HttpClient::Handle {
  CURLM* multi = nullptr;  // owns the connection that every request shares
  std::string base;        // server text + "/v1/"
  std::string token;
  std::string certificate;
  std::vector<std::unique_ptr<Transfer>> idle;
  std::vector<std::unique_ptr<Transfer>> running;
  std::atomic<bool> woken{false};         // `wake` was called since `finished_or_woken` last saw it
  int wake_read = -1, wake_write = -1;    // a pipe: a byte in it ends the poll of a wait
  std::map<curl_socket_t, int> sockets;   // what libcurl waits for on each socket (CURL_POLL_*)
  std::optional<std::chrono::steady_clock::time_point> deadline;  // libcurl's timer
  bool send_stalled = false;
  int stalled_wait_ms = 1;  // the next wait on a stalled send
  LinkRate link_rate;

  model::Result<std::unique_ptr<Transfer>> take_transfer();
  void stop(std::vector<std::unique_ptr<Transfer>>::iterator transfer);
  HttpClient::Finished hand_back(CURL* curl, CURLcode code);
  // Waits for the sockets, the timer or a wake, and lets libcurl act on what happened.
  CURLMcode wait_and_act();
  // The bytes the running requests have moved, either way.
  curl_off_t moved() const;

  ~Handle() {
    while (!running.empty()) stop(running.begin());
    idle.clear();  // easy handles go before the multi handle that holds their connection
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
};

namespace {

// The most reserved for an answer ahead of its bytes, whatever length the server announces.
constexpr std::size_t reserve_limit = 8 << 20;
// Between socket, TLS and the caller: a 4 MiB chunk moves in a few large pieces instead
// of hundreds of small ones.
constexpr long transfer_buffer = 512 << 10;
// How long a wait on a stalled send sleeps before libcurl looks again: from 1 ms, doubled
// while the stall lasts, up to the longest. A wake-up taken for a stall may have been a
// socket with room again for bytes libcurl still held, which a short first wait costs little.
constexpr int longest_stalled_wait_ms = 32;
// The longest any wait sleeps before libcurl looks at its requests again.
constexpr int longest_wait_ms = 1000;

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto& sockets = *static_cast<std::map<curl_socket_t, int>*>(user);
  if (what == CURL_POLL_REMOVE)
    sockets.erase(socket);
  else
    sockets[socket] = what;
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  auto& deadline = *static_cast<std::optional<std::chrono::steady_clock::time_point>*>(user);
  if (timeout_ms < 0)
    deadline.reset();
  else
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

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

bool add_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Keeps what arrives of the body, up to its limit: straight in the request's buffer, if it
// has one, or in the response's text.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  model::Buffer& buffer = t->response.buffer;
  std::string& body = t->response.body;
  const std::size_t had = t->pool != nullptr ? buffer.size : body.size();
  if (t->pool == nullptr && had == 0) {
    // Room for the announced body at once: grown piece by piece, a 4 MiB chunk would be
    // copied and faulted in several times over.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      body.reserve(std::min({static_cast<std::size_t>(announced), t->body_limit, reserve_limit}));
  }
  std::size_t room = t->body_limit - had;
  std::size_t kept = std::min(n, room);
  if (t->pool != nullptr) {
    std::memcpy(buffer.memory.get() + had, data, kept);
    buffer.size += kept;
  } else {
    body.append(data, kept);
  }
  if (n >= room) {
    t->limit_reached = true;
    return n == room ? n : 0;  // 0 ends the transfer
  }
  return n;
}

// The options every request of the client shares, set once on each easy handle.
CURLcode configure(Transfer& t, std::string_view certificate) {
  CURL* c = t.curl;
  curl_blob ca{const_cast<char*>(certificate.data()), certificate.size(), CURL_BLOB_COPY};
  CURLcode code = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, t.error);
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
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // A request started while the connection is being made waits for it, so that it can
  // become a stream on it rather than open a second connection.
  set(CURLOPT_PIPEWAIT, 1L);
  set(CURLOPT_BUFFERSIZE, transfer_buffer);
  set(CURLOPT_UPLOAD_BUFFERSIZE, transfer_buffer);
  set(CURLOPT_WRITEFUNCTION, &collect);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  return code;
}

// States the request's method, URL, headers and body on `t`'s handle, which is kept for
// its connection: every request states its method afresh.
CURLcode prepare(Transfer& t, const Request& request) {
  CURL* c = t.curl;
  CURLcode code = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
  };
  // Setting the body fields selects POST, so they are cleared before GET is chosen.
  set(CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(whole_request_limit.count()));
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
  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_HTTPHEADER, t.headers.get());
  return code;
}

}  // namespace

model::Result<std::unique_ptr<Transfer>> HttpClient::Handle::take_transfer() {
  if (!idle.empty()) {
    std::unique_ptr<Transfer> t = std::move(idle.back());
    idle.pop_back();
    return t;
  }
  auto t = std::make_unique<Transfer>();
  t->curl = curl_easy_init();
  if (t->curl == nullptr) return model::fail("cannot set up the HTTPS client");
  CURLcode code = configure(*t, certificate);
  if (code != CURLE_OK) return model::fail("cannot set up the HTTPS client", model::Error(curl_easy_strerror(code)));
  return t;
}

void HttpClient::Handle::stop(std::vector<std::unique_ptr<Transfer>>::iterator transfer) {
  std::unique_ptr<Transfer> t = std::move(*transfer);
  running.erase(transfer);
  curl_multi_remove_handle(multi, t->curl);
  curl_easy_setopt(t->curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  t->headers.reset();
  if (t->pool != nullptr) t->pool->give(std::move(t->response.buffer));
  t->response = Response{};
  idle.push_back(std::move(t));
}

HttpClient::Finished HttpClient::Handle::hand_back(CURL* curl, CURLcode code) {
  auto it = std::find_if(running.begin(), running.end(), [&](const auto& t) { return t->curl == curl; });
  Transfer& t = **it;
  if (code == CURLE_WRITE_ERROR && t.limit_reached) code = CURLE_OK;
  Finished done{.tag = t.tag, .answer = std::move(t.response)};
  if (code != CURLE_OK) {
    if (t.pool != nullptr) t.pool->give(std::move(done.answer->buffer));
    std::string message = done.answer->request + " failed: ";
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
      // Only the pinned certificate is trusted, so a refused one is another server's, or
      // the same server's after its certificate was made anew.
      model::Error library(curl_easy_strerror(code));
      if (t.error[0] != '\0') library = model::Error(curl_easy_strerror(code), model::Error(t.error));
      done.answer =
          model::fail(message + "the server's certificate is not the one this folder was paired with", library);
    } else {
      message += curl_easy_strerror(code);
      done.answer = t.error[0] != '\0' ? model::fail(std::move(message), model::Error(t.error))
                                       : model::fail(std::move(message));
    }
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &done.answer->status);
  }
  stop(it);
  return done;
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
  h->multi = curl_multi_init();
  if (h->multi == nullptr) return model::fail("cannot set up the HTTPS client");
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return model::fail("cannot set up the HTTPS client", model::Error::from_errno(errno));
  h->wake_read = pipe_ends[0];
  h->wake_write = pipe_ends[1];
  for (int end : pipe_ends)
    if (::fcntl(end, F_SETFL, O_NONBLOCK) != 0 || ::fcntl(end, F_SETFD, FD_CLOEXEC) != 0)
      return model::fail("cannot set up the HTTPS client", model::Error::from_errno(errno));
  // One connection for everything: streams on it under HTTP/2, turns on it under HTTP/1.1.
  if (curl_multi_setopt(h->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) != CURLM_OK ||
      curl_multi_setopt(h->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L) != CURLM_OK ||
      curl_multi_setopt(h->multi, CURLMOPT_SOCKETFUNCTION, &on_socket) != CURLM_OK ||
      curl_multi_setopt(h->multi, CURLMOPT_SOCKETDATA, static_cast<void*>(&h->sockets)) != CURLM_OK ||
      curl_multi_setopt(h->multi, CURLMOPT_TIMERFUNCTION, &on_timer) != CURLM_OK ||
      curl_multi_setopt(h->multi, CURLMOPT_TIMERDATA, static_cast<void*>(&h->deadline)) != CURLM_OK)
    return model::fail("cannot set up the HTTPS client");
  // The endpoint check allows only "/" after the address; the routes bring their own.
  std::string_view origin = server;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  h->base = std::string(origin) + "/v1/";
  h->token = std::move(token);
  h->certificate = std::string(certificate);
  // A first handle now, so that a client that cannot be set up fails here.
  h->idle.push_back(VERROW_TRY(h->take_transfer()));
  return HttpClient(std::move(h));
}

model::Status HttpClient::start(const Request& request, std::size_t tag) {
  Handle& h = *handle_;
  std::string name = std::string(method_name(request.method)) + " /v1/" + std::string(request.route);
  std::unique_ptr<Transfer> t = VERROW_TRY(h.take_transfer());
  t->tag = tag;
  t->url = h.base + std::string(request.route);
  t->response.request = std::move(name);
  t->pool = request.into;
  t->body_limit = request.body_limit;
  if (t->pool != nullptr) {
    t->response.buffer = t->pool->take();
    t->body_limit = std::min(t->body_limit, model::buffer_size);
  }
  t->limit_reached = false;
  t->error[0] = '\0';
  bool has_body = request.method == Method::put || request.method == Method::post;

  std::string_view token = request.token ? *request.token : std::string_view(h.token);
  bool ok = true;
  if (!token.empty()) ok = ok && add_header(t->headers, "Authorization: Bearer " + std::string(token));
  if (has_body) {
    // Without a type of its own libcurl would label the body as a form.
    ok = ok && add_header(t->headers, "Content-Type:" + (request.content_type.empty()
                                                              ? std::string()
                                                              : " " + std::string(request.content_type)));
    // No "100 Continue" round trip before large bodies.
    ok = ok && add_header(t->headers, "Expect:");
  }
  std::string failed = t->response.request + " failed: ";
  auto give_back = [&] {
    t->headers.reset();
    if (t->pool != nullptr) t->pool->give(std::move(t->response.buffer));
    t->response = Response{};
    h.idle.push_back(std::move(t));
  };
  if (!ok) {
    give_back();
    return model::fail(failed + "out of memory");
  }
  CURLcode code = prepare(*t, request);
  if (code != CURLE_OK) {
    curl_easy_setopt(t->curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    give_back();
    return model::fail(failed + curl_easy_strerror(code));
  }
  CURLMcode added = curl_multi_add_handle(h.multi, t->curl);
  if (added != CURLM_OK) {
    curl_easy_setopt(t->curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    give_back();
    return model::fail(failed + curl_multi_strerror(added));
  }
  h.running.push_back(std::move(t));
  h.send_stalled = false;  // the new request may have something to send
  return {};
}

curl_off_t HttpClient::Handle::moved() const {
  curl_off_t total = 0;
  for (const auto& t : running) {
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(t->curl, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(t->curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
    total += up + down;
  }
  return total;
}

CURLMcode HttpClient::Handle::wait_and_act() {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds{{.fd = wake_read, .events = POLLIN, .revents = 0}};
  for (const auto& [socket, what] : sockets) {
    short events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
    if ((what == CURL_POLL_OUT || what == CURL_POLL_INOUT) && !send_stalled) events |= POLLOUT;
    fds.push_back({.fd = socket, .events = events, .revents = 0});
  }
  int timeout = longest_wait_ms;
  if (send_stalled) {
    timeout = stalled_wait_ms;
    stalled_wait_ms = std::min(2 * stalled_wait_ms, longest_stalled_wait_ms);
  } else {
    stalled_wait_ms = 1;
  }
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, timeout));
  }
  if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return CURLM_INTERNAL_ERROR;
  if (fds[0].revents != 0) {
    char drained[64];
    while (::read(wake_read, drained, sizeof drained) > 0) {
    }
  }
  const curl_off_t before = moved();
  bool acted = false, read_something = false;
  int still_running = 0;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    const short revents = fds[i].revents;
    if (revents == 0) continue;
    int mask = 0;
    if (revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
    if (revents & POLLOUT) mask |= CURL_CSELECT_OUT;
    if (revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
    if (mask != CURL_CSELECT_OUT) read_something = true;
    acted = true;
    if (CURLMcode code = curl_multi_socket_action(multi, fds[i].fd, mask, &still_running); code != CURLM_OK)
      return code;
  }
  if (deadline && *deadline <= Clock::now()) {
    deadline.reset();
    if (CURLMcode code = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &still_running); code != CURLM_OK)
      return code;
  }
  // Writable and nothing moved: the streams wait for window, which comes by reading.
  if (acted) send_stalled = !read_something && moved() == before;
  return CURLM_OK;
}

std::optional<HttpClient::Finished> HttpClient::wait_for_answer(bool or_woken) {
  Handle& h = *handle_;
  while (!h.running.empty()) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(h.multi, &queued))
      if (message->msg == CURLMSG_DONE) return h.hand_back(message->easy_handle, message->data.result);
    if (or_woken && h.woken.exchange(false)) return std::nullopt;
    if (CURLMcode code = h.wait_and_act(); code != CURLM_OK) {
      // The multi handle itself failed: every request on it is lost; hand back the first.
      Transfer& t = *h.running.front();
      Finished lost{.tag = t.tag, .answer = model::fail(t.response.request + " failed: " + curl_multi_strerror(code))};
      h.stop(h.running.begin());
      return lost;
    }
  }
  return std::nullopt;
}

std::optional<HttpClient::Finished> HttpClient::finished() { return wait_for_answer(false); }

std::optional<HttpClient::Finished> HttpClient::finished_or_woken() { return wait_for_answer(true); }

void HttpClient::wake() {
  handle_->woken.store(true);
  // A full pipe holds a wake already.
  [[maybe_unused]] ssize_t written = ::write(handle_->wake_write, "w", 1);
}

std::size_t HttpClient::running() const { return handle_->running.size(); }

LinkRate& HttpClient::link_rate() { return handle_->link_rate; }

void HttpClient::abandon() {
  Handle& h = *handle_;
  while (!h.running.empty()) h.stop(h.running.begin());
}

model::Result<Response> HttpClient::send(const Request& request) {
  VERROW_TRY(start(request, 0));
  return std::move(finished()->answer);
}

model::Result<HttpClient> http_client(const ClientConfig& config) {
  const auto& invitation = config.invitation;
  return HttpClient::create(invitation.server, invitation.certificate, invitation.token);
}

model::Error status_error(const Response& response) {
  std::string message = "server answered HTTP " + std::to_string(response.status) + " to " + response.request;
  // The server's answers to failures are one line of plain text; keep only that much.
  std::string_view text = response.buffer.memory ? response.buffer.bytes() : std::string_view(response.body);
  text = model::cut_to_characters(text.substr(0, text.find_first_of("\r\n")), 200);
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

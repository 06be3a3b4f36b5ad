/*
 * Runs the service under test and gives tests raw ways to reach it. A Service starts server::run
 * on its own thread against a temporary root holding a fresh certificate, then probes with TCP
 * connects until the port accepts. connect_tcp and TlsSocket give loopback connections whose
 * non-blocking reads, writes and handshakes all wait through poll under deadlines. parse_answer
 * reads one HTTP/1.1 answer out of accumulated bytes. H2Client drives an nghttp2 client session
 * over a TlsSocket, and its callbacks fill the shared `streams` map and `goaway` flag; requests
 * and resets are only queued until run_until moves bytes.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "gtest/gtest.h"
#include "model/net/socket_address.h"
#include "model/core/text.h"
#include "support/certificate.h"
#include "support/process.h"

namespace harness {
namespace {

// Polls one descriptor until `events` or the deadline; false on timeout, poll error or a deadline
// already passed, which every caller takes as giving up. The time left is truncated to
// milliseconds, so 0.4 ms left counts as none.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A zero timeout would only make poll return at once, and a negative one would block with no
  // limit.
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

void make_certificate(const std::filesystem::path& dir) {
  testing_support::make_certificate(dir / "certificate.pem", dir / "key.pem");
}

// ---- Service --------------------------------------------------------------------------------

Service::Service(server::Routes routes) : port_(testing_support::free_port()) {
  // The certificate must exist in the root before the server thread starts reading it.
  make_certificate(dir_.path());
  auto listen = model::SocketAddress::parse("127.0.0.1:" + std::to_string(port_)).value();
  // The lambda captures the root, address, routes and handle by value, so the thread uses none of
  // the Service's members directly.
  done_ = std::async(std::launch::async, [root = dir_.path(), listen, routes = std::move(routes), handle = handle_] {
    return server::run(root, listen, routes, handle);
  });
  // Listening once it accepts a connection; a service that ended has failed to start.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Tries a connection, then sleeps up to 20 ms in the future's wait, which also notices a server
  // that has already returned; stops on that or after 30 s.
  while (true) {
    if (int fd = connect_tcp(port_); fd >= 0) {
      // The probe is closed at once, so the server sees one connection that sends nothing.
      close(fd);
      return;
    }
    if (done_.wait_for(20ms) == std::future_status::ready || std::chrono::steady_clock::now() > deadline) break;
  }
  // Non-fatal: the constructor returns normally and the test goes on, so its own calls fail
  // afterwards.
  ADD_FAILURE() << "the service did not start";
}

Service::~Service() {
  // A zero drain, then a join; once wait_for_end has called get the future is no longer valid, so
  // it must not be waited on again.
  handle_.graceful_shutdown(0ms);
  if (!status_) done_.wait();
}

std::optional<model::Status> Service::wait_for_end(std::chrono::milliseconds wait) {
  // get can be called only once on a future, so the result is kept in status_ and later calls
  // return it without waiting.
  if (!status_ && done_.wait_for(wait) == std::future_status::ready) status_ = done_.get();
  return status_;
}

std::unique_ptr<Client> Service::client(Protocol protocol) const {
  return std::make_unique<Client>(port_, certificate(), protocol);
}

std::vector<Reply> Service::call_all(Protocol protocol, const std::vector<Call>& calls) const {
  return testing_support::call_all(port_, certificate(), protocol, calls);
}

// ---- Raw connections --------------------------------------------------------------------------

int connect_tcp(int port, const char* source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect blocks; TlsSocket sets O_NONBLOCK only after it returns.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Every failure leaves ssl_ null, so ok() is false and send and receive do nothing; the context
// and descriptor stay for the destructor.
TlsSocket::TlsSocket(int port, const std::vector<std::string>& alpn, const char* source) {
  fd_ = connect_tcp(port, source);
  if (fd_ < 0) return;
  // Non-blocking, so SSL calls return WANT_READ or WANT_WRITE instead of blocking, and each wait
  // goes through wait_for with a deadline.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx_);
  std::string protocols;
  // ALPN wire format: each name prefixed by one length byte; {"h2", "http/1.1"} becomes 3 + 9 = 12
  // bytes.
  for (const auto& name : alpn) protocols += static_cast<char>(name.size()) + name;
  // An empty list offers no ALPN at all, leaving the server to pick the protocol from the first
  // bytes.
  if (!protocols.empty())
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protocols.data()),
                        static_cast<unsigned>(protocols.size()));
  SSL_set_fd(ssl, fd_);
  // One 10 s deadline covers every retry of the handshake, not each one.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    int r = SSL_connect(ssl);
    if (r == 1) break;
    int error = SSL_get_error(ssl, r);
    // Any other error maps to no events, which ends the handshake as a failure.
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0 || !wait_for(fd_, events, deadline)) {
      SSL_free(ssl);
      return;
    }
  }
  ssl_ = ssl;
}

TlsSocket::~TlsSocket() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
}

std::string TlsSocket::alpn() const {
  const unsigned char* name = nullptr;
  unsigned length = 0;
  if (ssl_) SSL_get0_alpn_selected(ssl_, &name, &length);
  return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

// Loops over partial writes under one 10 s deadline; false on error or timeout, possibly after
// part of `bytes` already went out.
bool TlsSocket::send(std::string_view bytes) {
  if (!ssl_) return false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!bytes.empty()) {
    int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0 || !wait_for(fd_, events, deadline)) return false;
  }
  return true;
}

// Returns what came so far on timeout; `done` is checked only after new bytes, so a condition that
// holds on empty input is never seen without data.
std::string TlsSocket::receive(std::chrono::milliseconds wait, const std::function<bool(const std::string&)>& done) {
  std::string out;
  if (!ssl_) return out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[16384];
  // Once closed_ is set, this and every later call return at once.
  while (!closed_) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (done && done(out)) return out;
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return out;
      continue;
    }
    // Any error other than a wanted read or write, a clean close from the peer included, marks the
    // connection closed for good.
    closed_ = true;
  }
  return out;
}

// Returns nothing until the whole head and a Content-Length body are present; bytes after that
// body are left for the caller.
std::optional<RawAnswer> parse_answer(const std::string& bytes) {
  auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || bytes.size() < 12) return std::nullopt;
  RawAnswer answer;
  answer.head = bytes.substr(0, end + 4);
  // The status is the three characters after a nine-byte version prefix: in "HTTP/1.1 200 OK" that
  // is "200".
  answer.status = std::stoi(bytes.substr(9, 3));
  std::size_t length = 0;
  // Header names are matched on a lowercased copy; 17 is the length of CRLF plus
  // "content-length:". With no such header the body is empty.
  std::string lower = model::ascii_lower(answer.head);
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::stoul(lower.substr(at + 17));
  // An interim 100 answer is not returned as an answer.
  if (answer.status == 100 || bytes.size() < end + 4 + length) return std::nullopt;
  answer.body = bytes.substr(end + 4, length);
  return answer;
}

// ---- HTTP/2 client session --------------------------------------------------------------------

namespace {

H2Client& client(void* user_data) { return *static_cast<H2Client*>(user_data); }

// Only ":status" is recorded; every other header is ignored.
int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
              const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
  if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status")
    client(user_data).streams[frame->hd.stream_id].status =
        std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
  return 0;
}

int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
            void* user_data) {
  client(user_data).streams[id].body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

// error_code is the close's code, NO_ERROR for a stream that ended normally.
int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user_data) {
  auto& stream = client(user_data).streams[id];
  stream.closed = true;
  stream.error_code = error_code;
  return 0;
}

int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type == NGHTTP2_GOAWAY) client(user_data).goaway = true;
  return 0;
}

// Fills DATA with 'x' up to body_size. With end_body false and nothing left it defers, so the
// stream stays open with no more data: body_size 10 gives one call of 10 bytes, then a deferral.
ssize_t upload(nghttp2_session* session, std::int32_t id, std::uint8_t* buffer, std::size_t length,
               std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
  auto& stream = client(user_data).streams[id];
  std::size_t n = std::min(length, stream.body_size - stream.sent);
  std::memset(buffer, 'x', n);
  stream.sent += n;
  if (stream.sent == stream.body_size) {
    if (stream.end_body)
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (n == 0)
      return NGHTTP2_ERR_DEFERRED;
  }
  (void)session;
  return static_cast<ssize_t>(n);
}

}  // namespace

H2Client::H2Client(TlsSocket& socket) : socket_(socket) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
  // Big enough to send header lists the service must refuse.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_max_send_header_block_length(options, 1 << 20);
  // `this` becomes the user_data that each callback turns back into the H2Client.
  nghttp2_session_client_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  // An empty SETTINGS frame, only queued; it goes out with the first run_until.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
}

H2Client::~H2Client() { nghttp2_session_del(session_); }

std::int32_t H2Client::request(const std::string& method, const std::string& path, std::size_t body_size,
                               bool end_body, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> all = {
      {":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", path}};
  all.insert(all.end(), headers.begin(), headers.end());
  std::vector<nghttp2_nv> nva;
  // nva points into the strings of `all`, which must stay alive through the submit call below.
  for (auto& [name, value] : all)
    nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                   name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  nghttp2_data_provider provider{};
  provider.read_callback = upload;
  // A provider is attached for any body or an open-ended one: body_size 0 with end_body false
  // sends headers only and then defers.
  bool with_body = body_size > 0 || !end_body;
  std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), with_body ? &provider : nullptr,
                                           nullptr);
  // A negative id is an nghttp2 error; no stream entry is made for it.
  if (id > 0) {
    streams[id].body_size = body_size;
    streams[id].end_body = end_body;
  }
  return id;
}

void H2Client::reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_STREAM_CLOSED); }

// Each round sends every queued frame, checks `done`, stops on close or deadline, then feeds up to
// 50 ms of input to the session. With a `done` that never holds it serves as a timed pump.
bool H2Client::run_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const std::uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0)
      if (!socket_.send(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)))) break;
    if (done()) return true;
    if (socket_.closed() || std::chrono::steady_clock::now() >= deadline) return false;
    std::string in = socket_.receive(50ms, [](const std::string& s) { return !s.empty(); });
    if (!in.empty() &&
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(in.data()), in.size()) < 0)
      return done();
  }
}

server::Routes CountedChunks::routes() {
  server::Routes r;
  r.get("/v1/hello", [](const server::Request&) { return server::Response(200, "text/plain", "hello"); });
  // Captures `this`, so the CountedChunks must outlive the service using these routes; runs counts
  // every GET handler run.
  r.get("/v1/chunks/{id}", [this](const server::Request&) {
    ++runs;
    return server::bytes_answer(std::string(answer_size, 'c'));
  });
  r.put("/v1/chunks/{id}", [](const server::Request&) { return server::empty_answer(); });
  r.recognise(recognise);
  return r;
}

// The whole Authorization value must match; a missing header or any other token gives no account.
std::optional<std::string> slow_or_other_account(const server::Headers& headers) {
  auto token = headers.find("authorization");
  if (token == "Bearer slow") return "slow account";
  if (token == "Bearer other") return "other account";
  return std::nullopt;
}

}  // namespace harness

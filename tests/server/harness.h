#pragma once
// Test harness for the HTTPS service: an in-process service on 127.0.0.1 with a throwaway
// certificate, called with the tests' libcurl client, a raw TLS socket for hand-made bytes
// and a small nghttp2 client session on top of it.

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/core/error.h"
#include "server/http.h"
#include "server/https_service.h"
#include "support/https_client.h"
#include "support/temp_dir.h"

namespace harness {

using namespace std::chrono_literals;
using testing_support::Call;
using testing_support::Client;
using testing_support::get;
using testing_support::Protocol;
using testing_support::protocol_name;
using testing_support::Reply;

// certificate.pem and key.pem for 127.0.0.1, where a server root keeps them.
void make_certificate(const std::filesystem::path& dir);

// server::run on a thread of its own, on 127.0.0.1 and a free port.
class Service {
 public:
  explicit Service(server::Routes routes);
  ~Service();  // stops it without a drain

  int port() const { return port_; }
  std::filesystem::path certificate() const { return dir_ / "certificate.pem"; }
  // A libcurl client that trusts the service's certificate.
  std::unique_ptr<Client> client(Protocol protocol) const;
  // Runs `calls` at once (HTTP/2: multiplexed on one connection).
  std::vector<Reply> call_all(Protocol protocol, const std::vector<Call>& calls) const;
  const server::ShutdownHandle& handle() const { return handle_; }
  // What run returned, once it has within `wait`.
  std::optional<model::Status> wait_for_end(std::chrono::milliseconds wait);

 private:
  testing_support::TempDir dir_;
  int port_;
  server::ShutdownHandle handle_;
  std::future<model::Status> done_;
  std::optional<model::Status> status_;
};

// A plain TCP connection to 127.0.0.1, from `source` (another loopback address, such as
// 127.0.0.2) when given.
int connect_tcp(int port, const char* source = nullptr);

// A TLS connection for hand-made bytes. Non-blocking underneath; every wait is bounded.
class TlsSocket {
 public:
  TlsSocket(int port, const std::vector<std::string>& alpn, const char* source = nullptr);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  bool ok() const { return ssl_ != nullptr; }
  std::string alpn() const;
  bool send(std::string_view bytes);
  // What arrives until `done(received so far)` holds, the peer closes, or `wait` passes.
  std::string receive(std::chrono::milliseconds wait, const std::function<bool(const std::string&)>& done = {});
  // Whether the peer has closed the connection (seen by receive).
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool closed_ = false;
};

// HTTP/1.1 requests written by hand; reads one answer (head and Content-Length body).
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};
std::optional<RawAnswer> parse_answer(const std::string& bytes);

// A client-side nghttp2 session over a TlsSocket.
class H2Client {
 public:
  struct Stream {
    int status = 0;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;  // of the stream's close
    std::size_t sent = 0;
    std::size_t body_size = 0;     // of the upload
    bool end_body = true;          // whether the upload ends after body_size bytes
  };

  explicit H2Client(TlsSocket& socket);
  ~H2Client();

  // Submits a request; with `end_body` false the upload stops after `body_size` bytes
  // without ending the stream.
  std::int32_t request(const std::string& method, const std::string& path, std::size_t body_size = 0,
                       bool end_body = true, const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Resets a stream, answered or not; the frame goes out with the next run_until.
  void reset(std::int32_t id);
  // Exchanges frames until `done` holds, the connection ends, or `wait` passes; false when
  // `done` does not hold in the end.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds wait);

  std::map<std::int32_t, Stream> streams;
  bool goaway = false;

 private:
  TlsSocket& socket_;
  nghttp2_session* session_ = nullptr;
};

// Routes that answer GET /v1/hello, every chunk GET with `answer_size` bytes (counting the
// handlers run) and every chunk PUT with 204; devices are told apart as `recognise` says.
struct CountedChunks {
  std::size_t answer_size;
  server::Routes::DeviceAccount recognise;
  std::atomic<int> runs = 0;
  server::Routes routes();
};

// Devices of two accounts: the tokens "slow" and "other"; any other token is nobody's.
std::optional<std::string> slow_or_other_account(const server::Headers& headers);

}  // namespace harness

#include "server/https_service.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "server/tls_config.h"
#include "server/transport.h"

namespace server {

// ---- Shutdown handle ------------------------------------------------------------------

struct ShutdownHandle::State {
  enum class Phase { starting, listening, ended };
  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::starting;
  std::function<void(std::chrono::milliseconds)> stop;  // set while listening
  std::optional<std::chrono::milliseconds> early;       // asked for before listening

  void listening(std::function<void(std::chrono::milliseconds)> stopper) {
    std::optional<std::chrono::milliseconds> asked;
    {
      std::lock_guard lock(mutex);
      phase = Phase::listening;
      stop = stopper;
      asked = early;
    }
    changed.notify_all();
    if (asked) stopper(*asked);
  }
  void ended() {
    {
      std::lock_guard lock(mutex);
      phase = Phase::ended;
      stop = nullptr;
    }
    changed.notify_all();
  }
};

ShutdownHandle::ShutdownHandle() : state_(std::make_shared<State>()) {}

void ShutdownHandle::graceful_shutdown(std::chrono::milliseconds limit) const {
  std::function<void(std::chrono::milliseconds)> stop;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->phase == State::Phase::starting && !state_->early) state_->early = limit;
    stop = state_->stop;
  }
  if (stop) stop(limit);
}

bool ShutdownHandle::wait_listening() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->phase != State::Phase::starting; });
  return state_->phase == State::Phase::listening;
}

namespace transport {

// ---- Connections and the registry ---------------------------------------------------------

Connection::Connection(Registry& registry) : registry_(registry) {}

Connection::~Connection() { registry_.ended(); }

Registry::Registry(asio::io_context& io, const Routes& routes, asio::thread_pool& blocking)
    : routes_(routes), strand_(asio::make_strand(io)), blocking_(blocking), drain_timer_(strand_) {}

void Registry::adopt(const std::shared_ptr<Connection>& connection) {
  asio::post(strand_, [this, weak = std::weak_ptr<Connection>(connection)] {
    ++live_;
    std::erase_if(connections_, [](const auto& c) { return c.expired(); });
    connections_.push_back(weak);
    if (!stopping_) return;
    if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
  });
}

void Registry::ended() {
  asio::post(strand_, [this] {
    --live_;
    check_drained();
  });
}

void Registry::stop(std::chrono::milliseconds limit, std::function<void()> drained) {
  asio::post(strand_, [this, limit, drained = std::move(drained)]() mutable {
    if (stopping_) return;
    stopping_ = true;
    drained_ = std::move(drained);
    for (const auto& weak : connections_)
      if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->shut_down(); });
    drain_timer_.expires_after(limit);
    drain_timer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      for (const auto& weak : connections_)
        if (auto c = weak.lock()) asio::post(c->executor(), [c] { c->close(); });
    });
    check_drained();
  });
}

void Registry::check_drained() {
  if (!stopping_ || live_ != 0 || !drained_) return;
  drain_timer_.cancel();
  auto drained = std::move(drained_);
  drained_ = nullptr;
  drained();
}

void serve(Registry& registry, const Routes::Route& route, Request request, Executor executor,
           std::function<void(Response)> done) {
  if (route.run == Run::worker) {
    done(Routes::answer(route, request));
    return;
  }
  // The tracked executor keeps the service running until the answer is back.
  auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  asio::post(registry.blocking(), [&route, request = std::move(request), tracked, done = std::move(done)]() mutable {
    Response response = Routes::answer(route, request);
    asio::post(tracked, [done = std::move(done), response = std::move(response)]() mutable {
      done(std::move(response));
    });
  });
}

namespace {

// ---- TLS handshake and protocol choice ------------------------------------------------

constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A connection until its TLS handshake is done and its protocol known; then it hands the
// stream to an HTTP/1.1 or HTTP/2 session. ALPN decides; a client without ALPN speaks
// HTTP/2 when its first bytes are the HTTP/2 connection preface.
class Handshake final : public Connection {
 public:
  Handshake(Registry& registry, TlsStream stream)
      : Connection(registry), stream_(std::move(stream)), deadline_(stream_.get_executor()) {}

  Executor executor() override { return stream_.get_executor(); }

  void start() override {
    deadline_.arm(handshake_time_limit, shared_from_this(), [this] { close(); });
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this(), this](const boost::system::error_code& error) {
                              if (error || closed_) return close();
                              choose_protocol();
                            });
  }

  void shut_down() override { close(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    boost::system::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  void choose_protocol() {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &name, &length);
    std::string_view alpn(reinterpret_cast<const char*>(name), name ? length : 0);
    if (alpn == "h2") return hand_over(true);
    if (alpn == "http/1.1") return hand_over(false);
    deadline_.arm(header_time_limit, shared_from_this(), [this] { close(); });
    sniff();
  }

  void sniff() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), this](
                                                        const boost::system::error_code& error, std::size_t n) {
      if (error || closed_) return close();
      received_.append(scratch_.data(), n);
      std::string_view seen(received_);
      std::size_t compared = std::min(seen.size(), http2_preface.size());
      if (seen.substr(0, compared) != http2_preface.substr(0, compared)) return hand_over(false);
      if (compared == http2_preface.size()) return hand_over(true);
      sniff();
    });
  }

  void hand_over(bool http2) {
    deadline_.cancel();
    closed_ = true;  // the stream is the session's from now on
    auto session = http2 ? make_http2(registry_, std::move(stream_), std::move(received_))
                         : make_http1(registry_, std::move(stream_), std::move(received_));
    registry_.adopt(session);
    session->start();
  }

  TlsStream stream_;
  Deadline deadline_;
  std::array<char, 64> scratch_{};
  std::string received_;
  bool closed_ = false;
};

// ---- The service ------------------------------------------------------------------------

model::Error system_error(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return model::Error::from_errno(error.value());
  return model::Error(error.message());
}

model::Result<std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return model::fail("cannot read " + path.string(), model::Error::from_errno(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return model::fail("cannot read " + path.string(), model::Error::from_errno(saved));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

asio::ip::tcp::endpoint to_endpoint(const model::SocketAddress& address) {
  if (address.v6) return {asio::ip::address_v6(address.bytes), address.port};
  return {asio::ip::address_v4({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]}),
          address.port};
}

void write_line(std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Service {
 public:
  Service(const Routes& routes, asio::thread_pool& blocking, asio::ssl::context tls)
      : registry_(io_, routes, blocking), strand_(asio::make_strand(io_)), tls_(std::move(tls)), acceptor_(strand_),
        retry_timer_(strand_), signals_(strand_) {}

  // Ctrl-C starts the graceful shutdown; later ones are swallowed while the service runs.
  void shutdown_on_ctrl_c(const ShutdownHandle& handle) {
    boost::system::error_code error;
    signals_.add(SIGINT, error);
    if (error) return handle.graceful_shutdown(drain_time_limit);
    signals_.async_wait([this, handle](const boost::system::error_code& e, int) {
      if (e) return;
      interrupted_ = true;
      handle.graceful_shutdown(drain_time_limit);
      swallow_signals();
    });
  }

  model::Status listen(const asio::ip::tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return model::fail(system_error(error));
    accept();
    return {};
  }

  // Any thread.
  void stop(std::chrono::milliseconds limit) {
    asio::post(strand_, [this, limit] {
      if (stopping_) return;
      stopping_ = true;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      retry_timer_.cancel();
      // Once the last connection has gone nothing is left to run and the workers return.
      registry_.stop(limit, [this] { asio::post(strand_, [this] { signals_.cancel(); }); });
    });
  }

  // Runs the service on the calling thread until nothing is left to do.
  void work() {
    while (true) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        request_failed(error.what());
      }
    }
  }

  // Read once the workers have returned.
  bool interrupted() const { return interrupted_; }

 private:
  void swallow_signals() {
    signals_.async_wait([this](const boost::system::error_code& e, int) {
      if (!e) swallow_signals();
    });
  }

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](const boost::system::error_code& error,
                                                          asio::ip::tcp::socket socket) {
      if (stopping_) return;
      if (error) {
        // Out of descriptors, or a connection that died while queued: try again shortly.
        retry_timer_.expires_after(std::chrono::milliseconds(50));
        retry_timer_.async_wait([this](const boost::system::error_code& e) {
          if (!e && !stopping_) accept();
        });
        return;
      }
      boost::system::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Handshake>(registry_, TlsStream(std::move(socket), tls_));
      registry_.adopt(connection);
      asio::post(connection->executor(), [connection] { connection->start(); });
      accept();
    });
  }

  asio::io_context io_;
  Registry registry_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  asio::signal_set signals_;
  bool stopping_ = false;
  bool interrupted_ = false;
};

// Both files whole, read on the blocking-task pool.
model::Result<std::pair<std::string, std::string>> read_tls_files(asio::thread_pool& blocking,
                                                                  const std::filesystem::path& root) {
  std::promise<model::Result<std::pair<std::string, std::string>>> promise;
  auto result = promise.get_future();
  asio::post(blocking, [&] {
    promise.set_value([&]() -> model::Result<std::pair<std::string, std::string>> {
      auto certificate = VERROW_TRY(read_whole(root / "certificate.pem"));
      auto key = VERROW_TRY(read_whole(root / "key.pem"));
      return std::pair(std::move(certificate), std::move(key));
    }());
  });
  return result.get();
}

}  // namespace
}  // namespace transport

model::Status run(const std::filesystem::path& root, const model::SocketAddress& listen, Routes routes,
                  ShutdownHandle handle) {
  namespace asio = boost::asio;
  struct EndOnReturn {
    ShutdownHandle::State& state;
    ~EndOnReturn() { state.ended(); }
  } end_on_return{*handle.state_};

  asio::thread_pool blocking(transport::blocking_threads);
  auto [certificate, key] = VERROW_TRY(transport::read_tls_files(blocking, root));
  auto context = VERROW_TRY(tls_server_context(certificate, key));
  auto service = std::make_shared<transport::Service>(routes, blocking, asio::ssl::context(context.release()));

  transport::write_line("Verrow listening on https://" + listen.to_string() + " (LAN only)");
  service->shutdown_on_ctrl_c(handle);
  auto bound = service->listen(transport::to_endpoint(listen));
  if (!bound) {
    service->stop(std::chrono::milliseconds(0));
    service->work();
    return bound;
  }
  handle.state_->listening([weak = std::weak_ptr(service)](std::chrono::milliseconds limit) {
    if (auto s = weak.lock()) s->stop(limit);
  });

  std::thread workers[] = {std::thread([&] { service->work(); }), std::thread([&] { service->work(); })};
  for (auto& worker : workers) worker.join();
  blocking.join();
  bool interrupted = service->interrupted();
  service.reset();
  // The signal watcher is gone with the service; the process still ends when the caller
  // returns, not at another Ctrl-C.
  if (interrupted) std::signal(SIGINT, SIG_IGN);
  return {};
}

}  // namespace server

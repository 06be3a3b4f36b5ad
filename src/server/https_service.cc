/*
 * Runs the HTTPS service from start to finish on the calling thread. It reads the TLS files on a
 * blocking-task pool, builds the server context, then binds and serves on the worker threads until
 * they all return. The handle's shared state is told when the service listens, so a shutdown asked
 * before or after reaches it. It is also told the service has ended on every return path.
 */
#include "server/https_service.h"

#include <csignal>
#include <thread>
#include <vector>

#include "server/log_line.h"
#include "server/listener.h"
#include "server/shutdown_state.h"
#include "server/tls_config.h"
#include "server/tls_files.h"

namespace server {
namespace {

boost::asio::ip::tcp::endpoint to_endpoint(const model::SocketAddress& address) {
  namespace asio = boost::asio;
  // A v6 address uses all of `bytes`; a v4 address uses only the first four.
  if (address.v6) return {asio::ip::address_v6(address.bytes), address.port};
  return {asio::ip::address_v4({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]}),
          address.port};
}

}  // namespace

model::Status run(const std::filesystem::path& root, const model::SocketAddress& listen, Routes routes,
                  ShutdownHandle handle) {
  namespace asio = boost::asio;
  // The destructor marks the handle's state as ended on every return, including the early returns
  // out of VERROW_TRY.
  struct EndOnReturn {
    ShutdownHandle::State& state;
    ~EndOnReturn() { state.ended(); }
  } end_on_return{*handle.state_};

  asio::thread_pool blocking(transport::blocking_threads);
  auto files = VERROW_TRY(transport::read_tls_files(blocking, root));
  auto context = VERROW_TRY(tls_server_context(files.certificate, files.key));
  auto service = std::make_shared<transport::Service>(routes, blocking, asio::ssl::context(context.release()));

  write_log_line("Verrow listening on https://" + listen.to_string() + " (LAN only)");
  service->shutdown_on_ctrl_c(handle);
  auto bound = service->listen(to_endpoint(listen));
  if (!bound) {
    // A failed bind still stops the service and runs worker 0, so the posted stop work finishes
    // before the error is returned.
    service->stop(std::chrono::milliseconds(0));
    service->work(0);
    return bound;
  }
  // The service is held weakly, so a shutdown asked after `service.reset()` finds nothing and does
  // nothing.
  handle.state_->listening([weak = std::weak_ptr(service)](std::chrono::milliseconds limit) {
    if (auto s = weak.lock()) s->stop(limit);
  });

  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < transport::worker_threads; ++i) workers.emplace_back([&, i] { service->work(i); });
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

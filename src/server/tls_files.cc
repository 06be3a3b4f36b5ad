/*
 * Reads the server's certificate and key files whole on the blocking pool while the calling thread
 * waits on a future; an error names the file that failed.
 */
#include "server/tls_files.h"

#include <boost/asio/post.hpp>
#include <future>
#include <utility>

#include "accounts/server_files.h"
#include "model/fs/files.h"

namespace server::transport {
namespace {

model::Result<std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = model::read_file(path);
  // The error is wrapped with "cannot read" and the path, keeping the underlying error.
  if (!bytes) return model::fail("cannot read " + path.string(), std::move(bytes).error());
  return bytes;
}

}  // namespace

model::Result<TlsFiles> read_tls_files(boost::asio::thread_pool& blocking, const std::filesystem::path& root) {
  std::promise<model::Result<TlsFiles>> promise;
  auto result = promise.get_future();
  // Capturing by reference holds because result.get() waits until the task has finished. A failed
  // certificate read returns before the key is read.
  boost::asio::post(blocking, [&] {
    promise.set_value([&]() -> model::Result<TlsFiles> {
      auto certificate = VERROW_TRY(read_whole(accounts::certificate_file(root)));
      auto key = VERROW_TRY(read_whole(accounts::key_file(root)));
      return TlsFiles{std::move(certificate), std::move(key)};
    }());
  });
  return result.get();
}

}  // namespace server::transport

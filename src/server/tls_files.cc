#include "server/tls_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <future>

#include "accounts/server_files.h"

namespace server::transport {
namespace {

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

}  // namespace

model::Result<TlsFiles> read_tls_files(boost::asio::thread_pool& blocking, const std::filesystem::path& root) {
  std::promise<model::Result<TlsFiles>> promise;
  auto result = promise.get_future();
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

#pragma once
// Internal to the HTTPS service: reading the server's certificate and key.

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <string>

#include "model/core/error.h"

namespace server::transport {

struct TlsFiles {
  std::string certificate;  // root/"certificate.pem", whole
  std::string key;          // root/"key.pem", whole
};

// Both files, read on `blocking`; the calling thread waits. An error names the path.
model::Result<TlsFiles> read_tls_files(boost::asio::thread_pool& blocking, const std::filesystem::path& root);

}  // namespace server::transport

#pragma once
// Throwaway TLS certificates for tests, made with the openssl command.

#include <filesystem>
#include <string>

namespace testing_support {

struct Certificate {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::string pem;  // the certificate's PEM text
};

// A self-signed ECDSA P-256 certificate naming `ip` (as common name and IP address), valid
// for two days, written to `cert_file` and its key to `key_file`.
Certificate make_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                             const std::string& ip = "127.0.0.1");

// One certificate for 127.0.0.1, made once per test program.
const Certificate& test_certificate();

}  // namespace testing_support

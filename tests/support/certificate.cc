/*
 * Makes self-signed certificates by running openssl and reads the certificate back as PEM text;
 * test_certificate makes one in a temporary directory and hands out the same one on every call.
 */
#include "support/certificate.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

Certificate make_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                             const std::string& ip) {
  // -nodes leaves the key unencrypted, and the IP goes into both the subject and subjectAltName.
  auto made = run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                              "-days", "2", "-subj", "/CN=" + ip, "-addext", "subjectAltName=IP:" + ip, "-keyout",
                              key_file.string(), "-out", cert_file.string()});
  // A failed run fails the current test, but a Certificate is still returned.
  EXPECT_EQ(made.status, 0) << made.err;
  return {cert_file, key_file, read_file(cert_file)};
}

const Certificate& test_certificate() {
  // Made on first call only; dir is declared first, so it is destroyed after the certificate.
  static const TempDir dir;
  static const Certificate made = make_certificate(dir / "cert.pem", dir / "key.pem");
  return made;
}

}  // namespace testing_support

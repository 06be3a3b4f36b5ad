// The TLS configuration from PEM texts, and its refusals.

#include <openssl/ssl.h>

#include "gtest/gtest.h"
#include "harness.h"
#include "server/tls_config.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;

// Each Pems makes a fresh certificate and key in its own temporary directory, so two instances
// hold unrelated pairs.
struct Pems {
  Pems() {
    harness::make_certificate(dir.path());
    certificate = read_file(dir / "certificate.pem");
    key = read_file(dir / "key.pem");
  }
  testing_support::TempDir dir;
  std::string certificate, key;
};

// An empty result means the context was built; otherwise the result is the error's message.
std::string error_of(std::string_view certificate, std::string_view key) {
  auto context = server::tls_server_context(certificate, key);
  return context ? "" : context.error().message();
}

TEST(TlsConfig, BuildsFromACertificateAndItsKey) {
  Pems pems;
  auto context = server::tls_server_context(pems.certificate, pems.key);
  ASSERT_TRUE(context) << context.error().message();
  // The context is limited to TLS 1.2 through 1.3.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context->get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context->get()), TLS1_3_VERSION);
}

TEST(TlsConfig, AcceptsAChainAndATraditionalKey) {
  Pems leaf, other;
  // The openssl tool rewrites the key in the traditional EC form. The certificate text is the leaf
  // followed by an unrelated certificate, as a chain.
  auto sec1 = testing_support::run("openssl", {"ec", "-in", (leaf.dir / "key.pem").string(), "-outform", "PEM"});
  ASSERT_EQ(sec1.status, 0) << sec1.err;
  ASSERT_NE(sec1.out.find("BEGIN EC PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(error_of(leaf.certificate + other.certificate, sec1.out), "");
}

// Each case is traced by its label. The expected messages come from the PEM reading step, before
// the TLS library sees either text.
TEST(TlsConfig, Refusals) {
  Pems pems, other;
  const std::string truncated = pems.certificate.substr(0, pems.certificate.size() / 2);
  const std::string not_a_certificate = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string label, certificate, key, message;
  } cases[] = {
      {"broken certificate PEM", truncated, pems.key, "failed to parse PEM"},
      {"certificate block holding something else", not_a_certificate, pems.key, "failed to parse certificate"},
      {"broken key PEM", pems.certificate, pems.key.substr(0, pems.key.size() / 2), "failed to parse PEM"},
      {"no key", pems.certificate, "", "The private key file contained no keys"},
      {"key file holding a certificate", pems.certificate, pems.certificate, "The private key file contained no keys"},
      {"two keys", pems.certificate, pems.key + other.key,
       "The private key file containsed multiple keys (it must only contain one)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of(c.certificate, c.key), c.message);
  }
  // Refused by the TLS library itself: its own words.
  EXPECT_NE(error_of(pems.certificate, other.key), "");
  // The key of another pair and an empty certificate are refused by the library in its own words,
  // so only a non-empty message is checked.
  EXPECT_NE(error_of("", pems.key), "");
}

}  // namespace

#include "server/certificate.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

std::shared_ptr<X509> parse_certificate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

std::shared_ptr<EVP_PKEY> parse_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // No password callback data: an encrypted key would fail here.
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")), EVP_PKEY_free};
}

std::string utc(const ASN1_TIME* time) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return "unreadable";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

model::SocketAddress address(const char* text) { return *model::SocketAddress::parse(text); }

TEST(Certificate, PropertiesReadBack) {
  for (const char* listen : {"192.168.1.20:8443", "[fd00::1]:8443"}) {
    SCOPED_TRACE(listen);
    auto made = server::make_certificate(address(listen));
    ASSERT_TRUE(made) << made.error().message();
    auto cert = parse_certificate(made->certificate_pem);
    ASSERT_TRUE(cert);
    auto key = parse_key(made->key_pem);
    ASSERT_TRUE(key);

    // The key: unencrypted PKCS #8, ECDSA P-256, the certificate's own.
    EXPECT_EQ(made->key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

    // Self-signed with ECDSA-SHA256.
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

    // Subject CN is the IP (clients refuse an empty subject).
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
    EXPECT_EQ(std::string(cn), address(listen).host());

    // Validity 1975-01-01 to 4096-01-01.
    EXPECT_EQ(utc(X509_get0_notBefore(cert.get())), "1975-01-01T00:00:00Z");
    EXPECT_EQ(utc(X509_get0_notAfter(cert.get())), "4096-01-01T00:00:00Z");

    // Exactly one subject alternative name, the IP address without the port.
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(name->type, GEN_IPADD);
    const auto& bytes = address(listen).bytes;
    std::string expected(reinterpret_cast<const char*>(bytes.data()), address(listen).v6 ? 16 : 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.iPAddress)),
                          static_cast<std::size_t>(ASN1_STRING_length(name->d.iPAddress))),
              expected);
    GENERAL_NAMES_free(names);
  }
}

TEST(Certificate, EachIsNew) {
  auto first = server::make_certificate(address("127.0.0.1:1"));
  auto second = server::make_certificate(address("127.0.0.1:1"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->key_pem, second->key_pem);
  EXPECT_NE(first->certificate_pem, second->certificate_pem);
}

// libcurl GET of https://127.0.0.1:<port>/ trusting only `ca_file`.
CURLcode pinned_get(int port, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

TEST(Certificate, AcceptedByAPinnedStandardClient) {
  TempDir dir;
  auto made = server::make_certificate(address("127.0.0.1:443"));
  auto other = server::make_certificate(address("127.0.0.1:443"));
  ASSERT_TRUE(made && other);
  testing_support::write_file(dir / "cert.pem", made->certificate_pem);
  testing_support::write_file(dir / "key.pem", made->key_pem);
  testing_support::write_file(dir / "other.pem", other->certificate_pem);

  int port = testing_support::free_port();
  std::string command = "exec openssl s_server -www -cert '" + (dir / "cert.pem").string() + "' -key '" +
                        (dir / "key.pem").string() + "' -accept 127.0.0.1:" + std::to_string(port) + " 1>&2";
  testing_support::Child tls_server("/bin/sh", {"-c", command});
  ASSERT_TRUE(tls_server.wait_for_stderr("ACCEPT\n", std::chrono::seconds(20))) << tls_server.err();

  EXPECT_EQ(pinned_get(port, (dir / "cert.pem").string()), CURLE_OK);
  // Pinning another certificate of the same address must fail: the pin is what is trusted.
  EXPECT_EQ(pinned_get(port, (dir / "other.pem").string()), CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace

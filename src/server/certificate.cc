/*
 * Makes a fresh key and a self-signed certificate for the listen address and hands both back as
 * PEM text. Each builder step fills one part of the same X509 and returns a failure carrying the
 * library's message, and make_certificate stops at the first one. The steps run in a fixed order:
 * version, serial, names, validity, public key and alternative name are all set before signing,
 * because the signature covers them. Every object is held by Owned, so whatever step fails,
 * nothing allocated leaks.
 */
#include "server/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace server {

namespace {

// Calls the library's own free function, fixed at compile time, so a unique_ptr releases each
// object on every return path.
template <auto free_fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    free_fn(p);
  }
};
template <class T, auto free_fn>
using Owned = std::unique_ptr<T, Deleter<free_fn>>;

// The library's own message for the failed step (the latest queued error), else `step`.
model::Error openssl_error(const char* step) {
  // The whole queue is drained, keeping the newest code, so no stale entry is left behind to be
  // reported by a later failure.
  unsigned long code = ERR_get_error();
  unsigned long later;
  while ((later = ERR_get_error()) != 0) code = later;
  if (code == 0) return model::Error(step);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return model::Error(text.data());
}

model::Result<std::string> drain(BIO* bio) {
  char* data = nullptr;
  // Gives a pointer into the BIO's memory and its length; the string built from them is an owned
  // copy, made before the BIO is freed.
  long size = BIO_get_mem_data(bio, &data);
  if (size < 0 || data == nullptr) return model::fail(openssl_error("cannot write PEM"));
  return std::string(data, static_cast<std::size_t>(size));
}

model::Status set_time(ASN1_TIME* field, const char* time) {
  // RFC 5280 form: UTCTime through 2049, GeneralizedTime from 2050 on.
  if (ASN1_TIME_set_string_X509(field, time) != 1) return model::fail(openssl_error("cannot set validity"));
  return {};
}

model::Status add_ip_alt_name(X509* cert, const model::SocketAddress& listen) {
  // Ownership moves inward step by step: set0 hands `ip` to `name`, and a successful push hands
  // `name` to `names`; each release follows only the transfer it mirrors.
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
  Owned<GENERAL_NAME, GENERAL_NAME_free> name(GENERAL_NAME_new());
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> ip(ASN1_OCTET_STRING_new());
  if (!names || !name || !ip) return model::fail(openssl_error("out of memory"));
  // Four address bytes for IPv4, sixteen for IPv6.
  if (ASN1_OCTET_STRING_set(ip.get(), listen.bytes.data(), listen.v6 ? 16 : 4) != 1)
    return model::fail(openssl_error("cannot set subject alternative name"));
  GENERAL_NAME_set0_value(name.get(), GEN_IPADD, ip.release());
  if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0)
    return model::fail(openssl_error("cannot set subject alternative name"));
  name.release();
  // add1 encodes the list into the certificate, so `names` is still freed here, together with its
  // element.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return model::fail(openssl_error("cannot set subject alternative name"));
  return {};
}

model::Status set_serial(X509* cert) {
  // 16 random bytes with the top bit clear: positive, unique in practice.
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), bytes.size()) != 1) return model::fail(openssl_error("cannot make serial number"));
  // BN_bin2bn reads big-endian, so this byte is the most significant one.
  bytes[0] &= 0x7F;
  Owned<BIGNUM, BN_free> number(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) == nullptr)
    return model::fail(openssl_error("cannot make serial number"));
  return {};
}

model::Status set_names(X509* cert, const model::SocketAddress& listen) {
  X509_NAME* subject = X509_get_subject_name(cert);
  std::string ip = listen.host();
  // A length of -1 makes the library measure the text itself, and a location of -1 appends the
  // entry; copying the subject as issuer is what makes the certificate self-signed.
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert, subject) != 1)
    return model::fail(openssl_error("cannot set subject"));
  return {};
}

}  // namespace

model::Result<SelfSigned> make_certificate(const model::SocketAddress& listen) {
  // Clears errors left by unrelated earlier calls so that openssl_error reports only this run's
  // failures.
  ERR_clear_error();
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  if (!key) return model::fail(openssl_error("cannot generate key"));

  Owned<X509, X509_free> cert(X509_new());
  if (!cert) return model::fail(openssl_error("out of memory"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) return model::fail(openssl_error("cannot set version"));
  VERROW_TRY(set_serial(cert.get()));
  VERROW_TRY(set_names(cert.get(), listen));
  VERROW_TRY(set_time(X509_getm_notBefore(cert.get()), "19750101000000Z"));
  VERROW_TRY(set_time(X509_getm_notAfter(cert.get()), "40960101000000Z"));
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return model::fail(openssl_error("cannot set public key"));
  VERROW_TRY(add_ip_alt_name(cert.get(), listen));
  // Signing comes last: any field changed afterwards would no longer match the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return model::fail(openssl_error("cannot sign certificate"));

  Owned<BIO, BIO_free> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO, BIO_free> key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio) return model::fail(openssl_error("out of memory"));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) return model::fail(openssl_error("cannot write PEM"));
  // PKCS #8 ("BEGIN PRIVATE KEY"), unencrypted.
  if (PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return model::fail(openssl_error("cannot write PEM"));
  SelfSigned out;
  // VERROW_TRY returns from make_certificate with the failure if a BIO cannot be read.
  out.certificate_pem = VERROW_TRY(drain(cert_bio.get()));
  out.key_pem = VERROW_TRY(drain(key_bio.get()));
  return out;
}

}  // namespace server

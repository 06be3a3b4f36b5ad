/*
 * Checks password hashing against the argon2 reference library. password_hash writes a PHC
 * Argon2id string at fixed cost (m=19456 KiB, t=2, p=1) with a fresh salt, and refuses passwords
 * outside 12 to 1024 bytes without putting them in the error. verify_password takes the variant,
 * version and parameters from the string it is given. It treats any string it cannot parse as a
 * mismatch.
 */
#include "accounts/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char* const length_rule = "password must be 12\u20131024 bytes";

TEST(PasswordHash, IsStandardArgon2idPhcWithFixedParameters) {
  auto hash = accounts::password_hash("correct horse battery");
  ASSERT_TRUE(hash) << hash.error().message();
  // $argon2id$v=19$m=19456,t=2,p=1$<22 chars: 16-byte salt>$<43 chars: 32-byte hash>
  const std::string prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
  ASSERT_EQ(hash->substr(0, prefix.size()), prefix);
  std::string rest = hash->substr(prefix.size());
  auto dollar = rest.find('$');
  ASSERT_NE(dollar, std::string::npos);
  // Unpadded base64 of a 16-byte salt is 22 characters (128 bits over 6 per character rounds up to
  // 22), and of a 32-byte hash 43 characters.
  EXPECT_EQ(dollar, 22u);
  EXPECT_EQ(rest.size() - dollar - 1, 43u);
  EXPECT_EQ(rest.find('='), std::string::npos) << "PHC base64 is unpadded";
}

// The salt is new on each call, so two hashes of one password differ yet both verify. A changed
// last letter or an empty password fails.
TEST(PasswordHash, FreshSaltEachTimeAndBothVerify) {
  auto first = accounts::password_hash("correct horse battery");
  auto second = accounts::password_hash("correct horse battery");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(accounts::verify_password("correct horse battery", *first));
  EXPECT_TRUE(accounts::verify_password("correct horse battery", *second));
  EXPECT_FALSE(accounts::verify_password("correct horse batterY", *first));
  EXPECT_FALSE(accounts::verify_password("", *first));
}

// Length is in bytes, not characters: four € at 3 bytes each make 12 and pass, and three € plus
// "pp" make 11 and fail. Spaces count too.
TEST(PasswordHash, LengthIsCountedInBytes) {
  struct Case {
    const char* label;
    std::string password;
    bool accepted;
  } cases[] = {
      {"11 bytes", std::string(11, 'p'), false},
      {"12 bytes", std::string(12, 'p'), true},
      {"four three-byte characters, 12 bytes", "\u20ac\u20ac\u20ac\u20ac", true},
      {"three three-byte characters and two bytes, 11 bytes", "\u20ac\u20ac\u20acpp", false},
      {"12 spaces", std::string(12, ' '), true},
      {"1024 bytes", std::string(1024, 'p'), true},
      {"1025 bytes", std::string(1025, 'p'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto hash = accounts::password_hash(c.password);
    if (c.accepted) {
      ASSERT_TRUE(hash) << hash.error().message();
      EXPECT_TRUE(accounts::verify_password(c.password, *hash));
    } else {
      ASSERT_FALSE(hash);
      EXPECT_EQ(hash.error().message(), length_rule);
      // A refused password must not appear anywhere in the error chain. Empty is skipped because
      // find("") always returns 0.
      if (!c.password.empty()) {
        EXPECT_EQ(hash.error().chain().find(c.password), std::string::npos);
      }
    }
  }
}

// Hashes made at parameters other than password_hash's must still verify, which shows the cost is
// read from the string.
TEST(VerifyPassword, UsesTheParametersTheStringCarries) {
  // A known answer of the reference implementation: "password" with salt "somesalt",
  // Argon2id v19, m=65536, t=2, p=1.
  const char* reference =
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  EXPECT_TRUE(accounts::verify_password("password", reference));
  EXPECT_FALSE(accounts::verify_password("Password", reference));

  // Made here at other parameters: t=3, m=4096, p=2, 8-byte salt, 24-byte output.
  const char salt[] = "saltsalt";
  char encoded[256] = {};
  // t=3, m=4096 KiB, p=2, the 16-byte password, the 8-byte salt and a 24-byte hash.
  ASSERT_EQ(argon2id_hash_encoded(3, 4096, 2, "another password", 16, salt, 8, 24, encoded, sizeof encoded),
            ARGON2_OK);
  ASSERT_NE(std::string(encoded).find("m=4096,t=3,p=2"), std::string::npos);
  EXPECT_TRUE(accounts::verify_password("another password", encoded));
  EXPECT_FALSE(accounts::verify_password("another passwore", encoded));
}

TEST(VerifyPassword, EachArgon2VariantVerifiesWithTheVariantItNames) {
  // A known answer of the reference implementation: "password" with salt "somesalt",
  // Argon2i v19, m=65536, t=2, p=1.
  const char* reference =
      "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+YFY4NeBbtA";
  EXPECT_TRUE(accounts::verify_password("password", reference));
  EXPECT_FALSE(accounts::verify_password("Password", reference));

  struct Case {
    const char* label;
    argon2_type type;
    std::uint32_t version;
    std::string prefix;
  } cases[] = {
      {"Argon2i", Argon2_i, ARGON2_VERSION_13, "$argon2i$v=19$"},
      {"Argon2d", Argon2_d, ARGON2_VERSION_13, "$argon2d$v=19$"},
      {"Argon2id", Argon2_id, ARGON2_VERSION_13, "$argon2id$v=19$"},
      {"Argon2i version 16", Argon2_i, ARGON2_VERSION_10, "$argon2i$v=16$"},
  };
  const std::string password = "a variant's password";
  const char salt[] = "pepper and salt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char encoded[256] = {};
    // A null raw-output pointer asks only for the encoded string. 15 is the length of the salt
    // text.
    ASSERT_EQ(argon2_hash(2, 1024, 1, password.data(), password.size(), salt, 15, nullptr, 32, encoded,
                          sizeof encoded, c.type, c.version),
              ARGON2_OK);
    std::string phc = encoded;
    ASSERT_EQ(phc.substr(0, c.prefix.size()), c.prefix);
    EXPECT_TRUE(accounts::verify_password(password, phc));
    EXPECT_FALSE(accounts::verify_password(password + "!", phc));
    // The same parameters, salt and output under another variant's name do not verify.
    std::string renamed = c.type == Argon2_d ? "$argon2i" + phc.substr(8) : "$argon2d" + phc.substr(phc.find('$', 1));
    EXPECT_FALSE(accounts::verify_password(password, renamed)) << renamed;
  }
}

// Each bad string gives false, never an error. substr(9) drops "$argon2id" and leaves "$v=19…"
// behind "$argon2x". The bytes before the embedded NUL are a valid hash by themselves, so this
// case only fails if the whole length is checked.
TEST(VerifyPassword, UnparsableStringIsAMismatch) {
  auto hash = accounts::password_hash("correct horse battery");
  ASSERT_TRUE(hash);
  struct Case {
    const char* label;
    std::string phc;
  } cases[] = {
      {"empty", ""},
      {"not PHC", "plain text"},
      {"other algorithm", "$scrypt$ln=16,r=8,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+YFY4NeBbtA"},
      {"unknown Argon2 variant", "$argon2x" + hash->substr(9)},
      {"truncated", hash->substr(0, hash->size() - 10)},
      {"embedded NUL", *hash + std::string(1, '\0') + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(accounts::verify_password("correct horse battery", c.phc));
  }
}

}  // namespace

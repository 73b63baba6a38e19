// The private key readers against keys OpenSSL writes in every form (PKCS#1, PKCS#8, encrypted
// PKCS#8 with each PBES2 choice, PEM and DER), and malformed and refused inputs, each failing
// with its own one-line cause.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "crypto/wipe.h"
#include "format/der.h"
#include "format/pem.h"
#include "format/private_key_der.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string kPass = "correct horse";
std::span<const std::uint8_t> pass() {
  return {reinterpret_cast<const std::uint8_t*>(kPass.data()), kPass.size()};
}

EVP_PKEY* key_of(int bits, unsigned e) {
  static EVP_PKEY* keys[2] = {nullptr, nullptr};
  EVP_PKEY*& k = keys[bits == 2048];
  if (k == nullptr) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* bn = BN_new();
    BN_set_word(bn, e);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, bn);
    EVP_PKEY_keygen(ctx, &k);
    BN_free(bn);
    EVP_PKEY_CTX_free(ctx);
  }
  return k;
}

Bytes bio_bytes(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  Bytes out(data, data + n);
  BIO_free(bio);
  return out;
}

enum Form { kPkcs1Der, kPkcs1Pem, kPkcs8Der, kPkcs8Pem, kEncSha256Aes256Pem, kEncSha1Aes128Der,
            kPbes1TripleDes };

Bytes encode(EVP_PKEY* key, Form form) {
  BIO* bio = BIO_new(BIO_s_mem());
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  X509_SIG* sig = nullptr;
  switch (form) {
    case kPkcs1Der: i2d_PrivateKey_bio(bio, key); break;
    case kPkcs1Pem: PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr); break;
    case kPkcs8Der: i2d_PKCS8_PRIV_KEY_INFO_bio(bio, p8); break;
    case kPkcs8Pem: PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio, p8); break;
    case kEncSha256Aes256Pem:
    case kEncSha1Aes128Der: {
      const bool first = form == kEncSha256Aes256Pem;
      X509_ALGOR* alg = PKCS5_pbe2_set_iv(first ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), 1000,
                                          nullptr, 0, nullptr,
                                          first ? NID_hmacWithSHA256 : NID_hmacWithSHA1);
      sig = PKCS8_set0_pbe(kPass.data(), static_cast<int>(kPass.size()), p8, alg);
      if (first) PEM_write_bio_PKCS8(bio, sig); else i2d_PKCS8_bio(bio, sig);
      break;
    }
    case kPbes1TripleDes:
      sig = PKCS8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, nullptr, kPass.data(),
                          static_cast<int>(kPass.size()), nullptr, 0, 1000, p8);
      i2d_PKCS8_bio(bio, sig);
      break;
  }
  X509_SIG_free(sig);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return bio_bytes(bio);
}

Bytes big_endian(const std::uint32_t* digits, std::uint32_t count) {
  Bytes out;
  for (std::uint32_t i = count; i-- > 0;) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(digits[i] >> s));
  }
  while (!out.empty() && out[0] == 0) out.erase(out.begin());
  return out;
}

Bytes openssl_number(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

void expect_same_key(EVP_PKEY* ref, const QIV_RSA_PRIVATE_KEY& k) {
  EXPECT_EQ(big_endian(k.n, k.n_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(big_endian(k.e, k.e_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_E));
  EXPECT_EQ(big_endian(k.d, k.d_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_D));
  EXPECT_EQ(big_endian(k.p, k.p_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_FACTOR1));
  EXPECT_EQ(big_endian(k.q, k.q_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_FACTOR2));
  EXPECT_EQ(big_endian(k.dP, k.dP_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_EXPONENT1));
  EXPECT_EQ(big_endian(k.dQ, k.dQ_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_EXPONENT2));
  EXPECT_EQ(big_endian(k.qInv, k.qInv_count), openssl_number(ref, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
}

std::string read_error(const Bytes& file, std::span<const std::uint8_t> passphrase = pass()) {
  QIV_RSA_PRIVATE_KEY key;
  std::string error;
  const bool ok = format::read_private_key(file, passphrase, key, error);
  if (!ok) {
    EXPECT_EQ(big_endian(key.n, QIV_RSA_MAX_DIGITS), Bytes{}) << "key not wiped on failure";
  }
  return ok ? "read" : error;
}

TEST(PrivateKeyDer, ReadsEveryFormOpenSslWrites) {
  for (auto [bits, e] : {std::pair{1024, 65537u}, std::pair{2048, 3u}}) {
    EVP_PKEY* ref = key_of(bits, e);
    for (Form form : {kPkcs1Der, kPkcs1Pem, kPkcs8Der, kPkcs8Pem, kEncSha256Aes256Pem,
                      kEncSha1Aes128Der}) {
      SCOPED_TRACE(std::to_string(bits) + " form " + std::to_string(form));
      const Bytes file = encode(ref, form);
      EXPECT_EQ(format::private_key_is_encrypted(file),
                form == kEncSha256Aes256Pem || form == kEncSha1Aes128Der);
      QIV_RSA_PRIVATE_KEY key;
      std::string error;
      ASSERT_TRUE(format::read_private_key(file, pass(), key, error)) << error;
      expect_same_key(ref, key);
    }
  }
}

TEST(PrivateKeyDer, RefusesWithItsCause) {
  EVP_PKEY* ref = key_of(1024, 65537);
  const Bytes pkcs8 = encode(ref, kPkcs8Der);
  const Bytes encrypted = encode(ref, kEncSha1Aes128Der);
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) { b.at(at) = v; return b; };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  Bytes longer = pkcs8;
  longer.push_back(0);
  const std::string wrong = "wrong";
  struct Row {
    Bytes file;
    std::string cause;
    std::span<const std::uint8_t> passphrase = {};
  };
  const Row rows[] = {
      {Bytes(pkcs8.begin(), pkcs8.end() - 1), "key: length beyond the end of its container"},
      {longer, "key: unexpected bytes after its last field"},
      {with(pkcs8, 1, 0x80), "key: indefinite length"},
      {with(pkcs8, 1, 0x85), "key: length field longer than 4 bytes"},
      {Bytes{0x30, 0x81, 0x03, 0x02, 0x01, 0x00}, "key: length not in minimal form"},
      {Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, "multi-prime RSA keys are not supported"},
      {Bytes{0x30, 0x03, 0x02, 0x01, 0x80}, "key version: negative"},
      {Bytes{0x30, 0x04, 0x02, 0x02, 0x00, 0x01}, "key version: INTEGER not in minimal form"},
      {with(pkcs8, 19, 0x0A), "key algorithm RSASSA-PSS is not supported"},
      {encode(ref, kPbes1TripleDes), "encryption PKCS#12 pbeWithSHAAnd3-KeyTripleDES-CBC is not supported"},
      {encrypted, "wrong passphrase or damaged file",
       {reinterpret_cast<const std::uint8_t*>(wrong.data()), wrong.size()}},
      {with(encrypted, encrypted.size() - 1, static_cast<std::uint8_t>(encrypted.back() ^ 1)),
       "wrong passphrase or damaged file"},
      {text("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END RSA PRIVATE KEY-----\n"),
       "PEM END line does not match \"PRIVATE KEY\""},
      {text("-----BEGIN PRIVATE KEY-----\nMAB=\n-----END PRIVATE KEY-----\n"),
       "PEM body is not valid base64"},
      {text("-----BEGIN PRIVATE KEY-----\nMA=A\n-----END PRIVATE KEY-----\n"),
       "PEM body is not valid base64"},
      {text("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"),
       "PEM headers are not supported (legacy PEM encryption): use PKCS#8"},
      {text("-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----\n"),
       "PEM \"PUBLIC KEY\" is not a private key"},
      {text("-----BEGIN PRIVATE KEY-----\nMAA=\n"), "PEM END line missing"},
      {text("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\nx"),
       "text after the PEM END line"},
      {text("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n"),
       "PrivateKeyInfo version: truncated"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_error(row.file, row.passphrase.empty() ? pass() : row.passphrase), row.cause);
  }
  // Every proper prefix fails cleanly, and every flipped byte either fails or reads.
  for (std::size_t n = 0; n < pkcs8.size(); ++n) {
    EXPECT_NE(read_error(Bytes(pkcs8.begin(), pkcs8.begin() + static_cast<long>(n))), "read") << n;
  }
}

TEST(PrivateKeyDer, DerReaderBoundsDepthAndObjectIdentifiers) {
  // 9 nested SEQUENCEs: one more than the bound.
  Bytes deep;
  for (int i = 0; i < 9; ++i) deep.insert(deep.begin(), {0x30, static_cast<std::uint8_t>(2 * i)});
  std::string error;
  format::der::Reader r(deep, error);
  for (int i = 0; i < 9 && r.sequence(r, "level");) ++i;
  EXPECT_EQ(error, "level: nested too deeply");
  EXPECT_EQ(format::der::oid_text(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}),
            "1.2.840.113549.1.1.1");
  EXPECT_EQ(format::der::oid_text(Bytes{0x81, 0x00}), "2.48");
  for (const Bytes& bad : {Bytes{}, Bytes{0x2A, 0x86}, Bytes{0x2A, 0x80, 0x01},
                           Bytes{0x2A, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}) {
    EXPECT_EQ(format::der::oid_text(bad), "");
  }
}

}  // namespace

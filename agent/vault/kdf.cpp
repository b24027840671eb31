/*
 * Wraps OpenSSL so that callers handle only byte strings and CryptoError: one call stretches a
 * password into key bytes, one hashes a buffer, one draws random bytes. They share no state and
 * need no order between them. Each sizes its output string first and lets OpenSSL write into it; a
 * result other than 1 becomes an exception, so partly filled output is not returned.
 */
#include "agent/vault/kdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace orvane::agent {

std::string scrypt_derive(std::string_view password, std::string_view salt, std::uint64_t n,
                          std::uint32_t r, std::uint32_t p, std::size_t dk_len) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) throw CryptoError("scrypt is not available in this OpenSSL");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  if (!ctx) throw CryptoError("Cannot start scrypt");

  // OpenSSL takes the buffers as non-const void*; it only reads them.
  std::string pass_copy(password);
  std::string salt_copy(salt);
  // The parameter array holds addresses, not values, so these locals and both copies above must
  // stay alive until EVP_KDF_derive returns.
  uint64_t n_param = n;
  uint32_t r_param = r;
  uint32_t p_param = p;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass_copy.data(),
                                        pass_copy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_copy.data(), salt_copy.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n_param),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r_param),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p_param),
      OSSL_PARAM_construct_end(),
  };
  std::string out(dk_len, '\0');
  // With n 16384 and r 8, scrypt fills 128 x 16384 x 8 = 16,777,216 bytes. An n that is not a
  // power of two is refused here.
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) !=
      1) {
    throw CryptoError("scrypt derivation failed");
  }
  OPENSSL_cleanse(pass_copy.data(), pass_copy.size());
  return out;
}

std::string sha256_digest(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    throw CryptoError("SHA-256 failed");
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int, so the size is tested before the cast could change it.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw CryptoError("The random number generator failed");
  }
  return out;
}

}  // namespace orvane::agent

/*
 * Wraps OpenSSL's EVP interface so that callers handle only raw byte strings and never hold an
 * OpenSSL object. Each call builds what it needs from those bytes and frees it on return, so no
 * state is shared between calls. Failures inside OpenSSL surface as CryptoError, except in
 * verification, where they count as a signature that does not hold.
 */
#include "seal_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace orvane::standin {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

KeyPair generate_ed25519() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    throw CryptoError("Could not create an Ed25519 key.");
  }
  // Ownership is taken before anything else can throw, so a failed read below still frees the key.
  Pkey key(raw);
  KeyPair pair;
  pair.private_raw.resize(kKeySize);
  pair.public_raw.resize(kKeySize);
  // Each length goes in as the buffer's capacity and comes back as the bytes written, so both are
  // checked again after the calls.
  std::size_t priv_len = kKeySize;
  std::size_t pub_len = kKeySize;
  if (EVP_PKEY_get_raw_private_key(
          key.get(), reinterpret_cast<unsigned char*>(pair.private_raw.data()), &priv_len) <= 0 ||
      EVP_PKEY_get_raw_public_key(
          key.get(), reinterpret_cast<unsigned char*>(pair.public_raw.data()), &pub_len) <= 0 ||
      priv_len != kKeySize || pub_len != kKeySize) {
    throw CryptoError("Could not read the new Ed25519 key.");
  }
  return pair;
}

std::string ed25519_sign(std::string_view private_raw, std::string_view message) {
  if (private_raw.size() != kKeySize)
    throw CryptoError("The stored private key has the wrong size.");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(private_raw),
                                        private_raw.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest argument stays null and the whole message goes
  // through a single EVP_DigestSign call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0) {
    throw CryptoError("The stored private key cannot sign.");
  }
  std::string signature(kSignatureSize, '\0');
  std::size_t len = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     bytes(message), message.size()) <= 0 ||
      len != kSignatureSize) {
    throw CryptoError("Signing failed.");
  }
  return signature;
}

bool ed25519_verify(std::string_view public_raw, std::string_view message,
                    std::string_view signature) {
  // The service passes an empty signature when the Base64 does not decode; it ends here as false.
  if (public_raw.size() != kKeySize || signature.size() != kSignatureSize) return false;
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_raw), public_raw.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0)
    return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value on error, so exactly 1 is the
  // sole success.
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &len,
                 EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    throw CryptoError("SHA-256 failed.");
  }
  return digest;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero gives an empty string without calling OpenSSL.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw CryptoError("No random bytes available.");
  }
  return out;
}

}  // namespace orvane::standin

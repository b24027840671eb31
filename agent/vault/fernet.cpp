#include "agent/vault/fernet.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "agent/util/encoding.hpp"
#include "agent/vault/kdf.hpp"

namespace orvane::agent {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kMac = 32;
constexpr std::size_t kBlock = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_cipher_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw CryptoError("Cannot start AES");
  return ctx;
}

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

void hmac_sha256(std::string_view key, std::string_view data, unsigned char out[kMac]) {
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), out,
           &len) == nullptr ||
      len != kMac) {
    throw CryptoError("HMAC-SHA256 failed");
  }
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every 12 bits of input as its two characters, so a token's text costs two look-ups per three
// bytes instead of four where the vector steps below do not apply.
struct CharPairs {
  std::array<std::array<char, 2>, 4096> pair{};
  constexpr CharPairs() {
    for (std::size_t i = 0; i < pair.size(); ++i) pair[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  }
};
constexpr CharPairs kCharPairs;

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVANE_BASE64_AVX2 1

// 24 bytes to 32 characters a step with AVX2, for as many whole steps as fit in n; returns the
// bytes it encoded. Each step loads 32 bytes from 4 bytes before its 24, so `in` must have 4
// readable bytes before it.
__attribute__((target("avx2"))) std::size_t base64url_avx2(char* out, const unsigned char* in,
                                                           std::size_t n) {
  // Each 128-bit half takes 12 bytes (the low half bytes 4-15, the high half bytes 0-11), three
  // bytes into each 32-bit word as b1 b0 b2 b1.
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                         14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  // The offset that turns each range of 6-bit values into its characters: 0-25 'A', 26-51 'a',
  // 52-61 '0' (one offset per value), 62 '-', 63 '_'.
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 0, 0);
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m256i bytes = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 4)), spread);
    // The four 6-bit values of each word, one to a byte, by shifts done as multiplications.
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(high, low);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range)));
  }
  return i;
}
#endif

}  // namespace

// In one pass: the text of a large record is made once, with no second pass to swap the
// alphabet.
void base64url_into(std::string& out, const unsigned char* in, std::size_t n) {
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  const auto groups = [&](std::size_t end) {
    for (; i + 3 <= end; i += 3, o += 4) {
      const std::uint32_t v =
          (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      std::memcpy(o, kCharPairs.pair[v >> 12].data(), 2);
      std::memcpy(o + 2, kCharPairs.pair[v & 4095].data(), 2);
    }
  };
#ifdef ORVANE_BASE64_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && n >= 6 + 28) {
    groups(6);  // the vector steps read 4 bytes before where they start
    const std::size_t done = base64url_avx2(o, in + i, n - i);
    i += done;
    o += done / 3 * 4;
  }
#endif
  groups(n);
  if (i < n) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (i + 1 < n ? std::uint32_t{in[i + 1]} << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

Fernet::Fernet(std::string_view key, const util::Clock& clock) : clock_(&clock) {
  std::string raw;
  try {
    raw = util::base64url_decode(key);
  } catch (const util::EncodingError&) {
    throw FernetKeyError("A Fernet key must be 32 bytes in URL-safe Base64");
  }
  if (raw.size() != 32) {
    OPENSSL_cleanse(raw.data(), raw.size());
    throw FernetKeyError("A Fernet key must be 32 bytes in URL-safe Base64");
  }
  signing_key_ = raw.substr(0, 16);
  encryption_key_ = raw.substr(16);
  OPENSSL_cleanse(raw.data(), raw.size());
}

Fernet::~Fernet() {
  OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
  OPENSSL_cleanse(encryption_key_.data(), encryption_key_.size());
}

std::string Fernet::generate_key() {
  std::string raw = random_bytes(32);
  std::string text = util::base64url_encode(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

std::size_t Fernet::token_size(std::size_t plaintext_size) {
  const std::size_t raw = kHeader + (plaintext_size / kBlock + 1) * kBlock + kMac;
  return (raw + 2) / 3 * 4;
}

std::string Fernet::encrypt(std::string_view plaintext) const {
  std::string out;
  encrypt_into(out, plaintext);
  return out;
}

void Fernet::encrypt_into(std::string& out, std::string_view plaintext) const {
  seal_into(out, plaintext, clock_->now(), random_bytes(16));
}

std::string Fernet::encrypt_at(std::string_view plaintext, util::TimePoint at,
                               std::string_view iv) const {
  std::string out;
  seal_into(out, plaintext, at, iv);
  return out;
}

void Fernet::seal_into(std::string& out, std::string_view plaintext, util::TimePoint at,
                       std::string_view iv) const {
  if (iv.size() != 16) throw std::invalid_argument("A Fernet IV is 16 bytes");
  const std::uint64_t stamp = static_cast<std::uint64_t>(util::to_unix_seconds(at));

  // version | time stamp | IV | ciphertext | HMAC, built in a buffer this thread keeps: a 256 KB
  // record would otherwise cost fresh zeroed pages twice over (the token, then its text).
  const std::size_t padded = (plaintext.size() / kBlock + 1) * kBlock;
  const std::size_t size = kHeader + padded + kMac;
  thread_local std::unique_ptr<unsigned char[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < size) {
    buffer.reset();
    buffer.reset(new unsigned char[size]);
    capacity = size;
  }
  unsigned char* token = buffer.get();
  token[0] = kVersion;
  for (int i = 0; i < 8; ++i)
    token[1 + i] = static_cast<unsigned char>((stamp >> (56 - 8 * i)) & 0xff);
  std::memcpy(token + 9, iv.data(), 16);

  CipherCtx ctx = new_cipher_ctx();
  unsigned char* sealed = token + kHeader;
  int n1 = 0;
  int n2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, u8(encryption_key_), u8(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), sealed, &n1, u8(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed + n1, &n2) != 1 ||
      static_cast<std::size_t>(n1 + n2) != padded) {
    throw CryptoError("AES-128-CBC encryption failed");
  }
  hmac_sha256(signing_key_,
              std::string_view(reinterpret_cast<const char*>(token), kHeader + padded),
              sealed + padded);
  base64url_into(out, token, size);
  // The token is ciphertext, but its IV and stamp are not for the next caller to see.
  OPENSSL_cleanse(token, size);
}

std::string Fernet::decrypt(std::string_view token, std::optional<std::chrono::seconds> ttl) const {
  std::string data;
  try {
    data = util::base64url_decode(token);
  } catch (const util::EncodingError&) {
    throw FernetTokenError();
  }
  if (data.size() < kHeader + kBlock + kMac || static_cast<unsigned char>(data[0]) != kVersion ||
      (data.size() - kHeader - kMac) % kBlock != 0) {
    throw FernetTokenError();
  }

  if (ttl) {
    std::uint64_t stamp = 0;
    for (int i = 0; i < 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>(data[1 + i]);
    const long long now = util::to_unix_seconds(clock_->now());
    const long long ts = static_cast<long long>(stamp);
    if (stamp > static_cast<std::uint64_t>(INT64_MAX / 2) || ts + ttl->count() < now ||
        now + FERNET_MAX_CLOCK_SKEW.count() < ts) {
      throw FernetTokenError();
    }
  }

  const std::size_t body = data.size() - kMac;
  unsigned char mac[kMac];
  hmac_sha256(signing_key_, std::string_view(data).substr(0, body), mac);
  if (CRYPTO_memcmp(mac, data.data() + body, kMac) != 0) throw FernetTokenError();

  const std::string_view iv = std::string_view(data).substr(9, 16);
  const std::string_view ciphertext = std::string_view(data).substr(kHeader, body - kHeader);
  std::string plain(ciphertext.size(), '\0');
  CipherCtx ctx = new_cipher_ctx();
  int n1 = 0;
  int n2 = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, u8(encryption_key_), u8(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u8(plain), &n1, u8(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u8(plain) + n1, &n2) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw FernetTokenError();
  }
  plain.resize(static_cast<std::size_t>(n1 + n2));
  return plain;
}

std::optional<util::TimePoint> Fernet::token_time(std::string_view token) {
  // 12 characters are exactly the version byte and the 8-byte stamp.
  if (token.size() < 12) return std::nullopt;
  std::string head;
  try {
    head = util::base64url_decode(token.substr(0, 12));
  } catch (const util::EncodingError&) {
    return std::nullopt;
  }
  if (head.size() != 9 || static_cast<unsigned char>(head[0]) != kVersion) return std::nullopt;
  std::uint64_t stamp = 0;
  for (int i = 0; i < 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>(head[1 + i]);
  if (stamp > static_cast<std::uint64_t>(INT64_MAX / 2)) return std::nullopt;
  return util::from_unix_seconds(static_cast<long long>(stamp));
}

bool Fernet::looks_like_token(std::string_view token) {
  std::string data;
  try {
    data = util::base64url_decode(token);
  } catch (const util::EncodingError&) {
    return false;
  }
  return data.size() >= kHeader + kBlock + kMac &&
         static_cast<unsigned char>(data[0]) == kVersion &&
         (data.size() - kHeader - kMac) % kBlock == 0;
}

}  // namespace orvane::agent

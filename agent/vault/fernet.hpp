// Fernet tokens (version 0x80): a time stamp, a random IV, AES-128-CBC with PKCS#7 padding and
// an HMAC-SHA256 over all of it, in URL-safe Base64. The records vault keeps every record and
// both wrappings of its data key in this format, so any standard Fernet implementation can open
// an exported key and its blobs.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/util/clock.hpp"
#include "agent/vault/error.hpp"

namespace orvane::agent {

// The token is not one this key made, or it was altered, truncated or (with a ttl) too old.
// Deliberately says nothing more: which check failed must not leak.
struct FernetTokenError : VaultModuleError {
  FernetTokenError() : VaultModuleError("The token does not verify under this key") {}
};

// The key text is not 32 bytes in URL-safe Base64.
struct FernetKeyError : VaultModuleError {
  using VaultModuleError::VaultModuleError;
};

// Tokens stamped further ahead of the clock than this are refused when a ttl is asked for.
inline constexpr std::chrono::seconds FERNET_MAX_CLOCK_SKEW{60};

// The n bytes at `in` in URL-safe Base64 with padding, written over `out` (a token's text).
void base64url_into(std::string& out, const unsigned char* in, std::size_t n);

class Fernet {
 public:
  // `key`: 44 characters of URL-safe Base64 (16-byte signing key, then 16-byte encryption key).
  // The clock stamps new tokens and judges a ttl; it must outlive this object.
  explicit Fernet(std::string_view key, const util::Clock& clock = util::system_clock());
  ~Fernet();
  Fernet(const Fernet&) = default;
  Fernet& operator=(const Fernet&) = default;

  // A new random key in its text form.
  static std::string generate_key();

  // The length of the token text encrypt() makes of plaintext_size bytes.
  static std::size_t token_size(std::size_t plaintext_size);

  // A token for the bytes, stamped with the clock's time and a random IV.
  std::string encrypt(std::string_view plaintext) const;
  // The same with a given time and 16-byte IV (known-answer tests only: an IV must never repeat).
  std::string encrypt_at(std::string_view plaintext, util::TimePoint at, std::string_view iv) const;
  // What encrypt() gives, written over `out`. A caller that encrypts many large records into the
  // same string reuses its memory instead of asking the system for fresh pages each time.
  // Several threads may encrypt with one Fernet at once, each into a string of its own.
  void encrypt_into(std::string& out, std::string_view plaintext) const;

  // The bytes inside the token. Without a ttl the token's age does not matter; with one, a token
  // older than ttl, or stamped more than FERNET_MAX_CLOCK_SKEW ahead of the clock, is refused.
  // Throws FernetTokenError for any token that does not verify.
  std::string decrypt(std::string_view token,
                      std::optional<std::chrono::seconds> ttl = std::nullopt) const;

  // The time stamp a token carries (whole seconds), or nothing when the text does not start as
  // a token does. Checks nothing else: trust it only for a token decrypt() accepted.
  static std::optional<util::TimePoint> token_time(std::string_view token);
  // Whether the text has the form of a token (version, length, alphabet); says nothing of its
  // key or integrity.
  static bool looks_like_token(std::string_view token);

 private:
  void seal_into(std::string& out, std::string_view plaintext, util::TimePoint at,
                 std::string_view iv) const;

  std::string signing_key_;
  std::string encryption_key_;
  const util::Clock* clock_;
};

}  // namespace orvane::agent

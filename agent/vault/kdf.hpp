// Key material for the records vault: scrypt for the recovery key, SHA-256, and random bytes
// from OpenSSL's strong generator. Thin wrappers so callers never touch OpenSSL handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/vault/error.hpp"

namespace orvane::agent {

// An OpenSSL primitive failed (out of memory, parameters refused, no entropy).
struct CryptoError : VaultModuleError {
  using VaultModuleError::VaultModuleError;
};

// The recovery-key parameters: 16 MiB of memory per derivation, about a tenth of a second.
inline constexpr std::uint64_t VAULT_SCRYPT_N = 16384;
inline constexpr std::uint32_t VAULT_SCRYPT_R = 8;
inline constexpr std::uint32_t VAULT_SCRYPT_P = 1;
inline constexpr std::size_t VAULT_SCRYPT_LENGTH = 32;

// scrypt (RFC 7914) through OpenSSL's EVP_KDF "SCRYPT". Returns dk_len raw bytes.
std::string scrypt_derive(std::string_view password, std::string_view salt, std::uint64_t n,
                          std::uint32_t r, std::uint32_t p, std::size_t dk_len);

// The 32 raw bytes of SHA-256.
std::string sha256_digest(std::string_view bytes);

// n bytes from the cryptographically strong generator. Throws CryptoError when it has none.
std::string random_bytes(std::size_t n);

}  // namespace orvane::agent

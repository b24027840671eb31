// The few OpenSSL operations a seal needs: Ed25519 keys and signatures, SHA-256, random bytes.
// Keys and signatures travel as raw bytes (32-byte keys, 64-byte signatures).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane::standin {

struct CryptoError : StandinError {
  using StandinError::StandinError;
};

struct KeyPair {
  std::string private_raw;  // 32-byte Ed25519 seed
  std::string public_raw;   // 32-byte Ed25519 public key
};

KeyPair generate_ed25519();

// Signs `message` with the raw private key. Throws CryptoError when the key is unusable.
std::string ed25519_sign(std::string_view private_raw, std::string_view message);

// False for a wrong signature and for a key or signature of the wrong size; never throws.
bool ed25519_verify(std::string_view public_raw, std::string_view message,
                    std::string_view signature);

// Raw 32-byte digest.
std::string sha256(std::string_view data);

// Cryptographically strong random bytes.
std::string random_bytes(std::size_t count);

}  // namespace orvane::standin

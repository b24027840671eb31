// Byte-to-text encodings: Base64 (standard and URL-safe), hex, percent- and form-encoding.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

struct EncodingError : UtilError {
  using UtilError::UtilError;
};

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: only the alphabet, correct padding; line breaks are not accepted. Throws EncodingError.
std::string base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_") with "=" padding, as Fernet keys and tokens use it.
std::string base64url_encode(std::string_view bytes);
std::string base64url_decode(std::string_view text);
// URL-safe alphabet without the "=" padding, as PKCE and most OAuth values use it.
std::string base64url_unpadded(std::string_view bytes);

// Lower-case hex.
std::string hex_encode(std::string_view bytes);
std::string hex_decode(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits, "_.-~" and the characters in `safe`.
std::string percent_encode(std::string_view text, std::string_view safe = "/");

// application/x-www-form-urlencoded: pairs joined with "&", spaces as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace orvane::agent::util

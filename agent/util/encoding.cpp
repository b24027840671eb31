/*
 * Turns bytes into Base64, hex, percent- and form-encoded text, and reads Base64 and hex back.
 * OpenSSL does the standard Base64 work, and the URL-safe functions are thin layers over that
 * pair: encoding swaps two characters afterwards, decoding swaps them back first, so length and
 * padding are checked in base64_decode alone. Malformed input makes a decoder throw EncodingError
 * instead of returning partial bytes.
 */
#include "agent/util/encoding.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace orvane::agent::util {
namespace {

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8. The NUL
  // that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw EncodingError("Base64 text length is not a multiple of 4");
  // At most two "=" count as padding; a third, or one further forward, stays in the range checked
  // below and is refused.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // EVP_DecodeBlock trims white space at the ends by itself, so strictness depends on this check.
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_b64_char(text[i])) throw EncodingError("Invalid Base64 character");
  }
  if (text.empty()) return {};
  // Room for 3 bytes per 4 characters, padding included: "TQ==" decodes to 3 bytes, and dropping
  // the 2 padding bytes leaves "M".
  std::string out(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw EncodingError("Invalid Base64 text");
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  // One pass over the text (vault blobs run to megabytes).
  for (char& c : out) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return out;
}

std::string base64url_unpadded(std::string_view bytes) {
  std::string text = base64url_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    // Tested before the swaps, after which a "+" made from "-" could not be told from one in the
    // input.
    if (c == '+' || c == '/') throw EncodingError("Invalid URL-safe Base64 character");
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Padding is still required, so output of base64url_unpadded is refused unless its length is a
  // multiple of 4.
  return base64_decode(standard);
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte of 0x80 or more shifts to an index of 8 to 15 and not to a negative
  // one.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string hex_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw EncodingError("Invalid hex digit");
  };
  if (text.size() % 2 != 0) throw EncodingError("Hex text has an odd length");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The high half comes first: "4a" gives 4 * 16 + 10 = 74.
    out += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view safe) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '~';
    if (unreserved || (c != 0 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto plus = [](std::string_view text) {
    // Only the space passes unescaped here, so "/" is escaped too. A literal "+" has become %2B
    // before spaces turn into "+": "a b+c" gives "a+b%2Bc".
    std::string out = percent_encode(text, " ");
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
  };
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += plus(key) + "=" + plus(value);
  }
  return out;
}

}  // namespace orvane::agent::util

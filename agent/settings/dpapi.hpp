// Windows Data Protection API, bound to the current Windows user. Other systems have an
// implementation that refuses with a clear message, so forcing "dpapi" there fails loudly.
#pragma once

#include <string>
#include <string_view>

namespace orvane::agent::dpapi {

// Throws SecretOsError where DPAPI does not exist; does nothing on Windows.
void ensure_usable();

// CryptProtectData over the bytes; throws SecretOsError("CryptProtectData failed").
std::string protect(std::string_view plain);

// CryptUnprotectData over the blob. A blob this Windows user cannot open (protected for another
// user or on another computer, or damaged) throws SecretOsError saying so, with the system's
// reason and error code; the caller names the file.
std::string unprotect(std::string_view blob);

}  // namespace orvane::agent::dpapi

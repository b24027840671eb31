// Windows Data Protection API: the blob is bound to the current Windows user, so only that user
// on this computer can turn it back into the secret.
#include <windows.h>

// After windows.h, which it builds on.
#include <wincrypt.h>  // CryptProtectData, CryptUnprotectData (dpapi.h in newer SDKs)

#include <system_error>

#include "agent/settings/dpapi.hpp"
#include "agent/settings/secrets.hpp"

namespace orvane::agent::dpapi {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Copies the system's buffer and gives it back with LocalFree.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

void ensure_usable() {}

std::string protect(std::string_view plain) {
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  // No description, no extra entropy, no prompt, flags 0: bound to the current user.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    throw SecretOsError("CryptProtectData failed", static_cast<long>(GetLastError()));
  }
  return take(out);
}

std::string unprotect(std::string_view blob) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    const DWORD code = GetLastError();
    throw SecretOsError(
        "Windows cannot open it for this user on this computer: it was protected for another "
        "Windows user or on another computer (a state folder copied or restored from elsewhere), "
        "or it is damaged (" +
            std::system_category().message(static_cast<int>(code)) + ", error " +
            std::to_string(code) + ")",
        static_cast<long>(code));
  }
  return take(out);
}

}  // namespace orvane::agent::dpapi

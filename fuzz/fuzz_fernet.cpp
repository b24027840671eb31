// Fernet tokens as the vault and the secret files hold them, on arbitrary text: every token
// that is not one this key made must be refused with FernetTokenError, and nothing else may
// come out. The first byte picks whether a time limit applies; a token that does verify must
// hold what was sealed into it (checked by sealing the input itself and opening it again).
#include <chrono>
#include <cstdlib>
#include <string>

#include "agent/vault/fernet.hpp"
#include "fuzz/support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  if (size == 0) return 0;
  static const agent::Fernet fernet("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
  const std::string_view token = fuzz::as_text(data + 1, size - 1);
  try {
    if (data[0] & 1)
      (void)fernet.decrypt(token, std::chrono::seconds(60));
    else
      (void)fernet.decrypt(token);
  } catch (const agent::FernetTokenError&) {
  }
  if (fernet.decrypt(fernet.encrypt(token)) != token) std::abort();
  return 0;
}

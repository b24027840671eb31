// DPAPI exists only on Windows. A forced "dpapi" backend elsewhere must fail loudly rather than
// lose secrets or quietly answer "none stored".
#include "agent/settings/dpapi.hpp"
#include "agent/settings/secrets.hpp"

namespace orvane::agent::dpapi {
namespace {

[[noreturn]] void refuse() {
  throw SecretOsError(
      "The Windows Data Protection API (ORVANE_SECRET_BACKEND=dpapi) is available only on "
      "Windows. Unset ORVANE_SECRET_BACKEND or set it to \"file\" or \"keyring\".");
}

}  // namespace

void ensure_usable() { refuse(); }
std::string protect(std::string_view) { refuse(); }
std::string unprotect(std::string_view) { refuse(); }

}  // namespace orvane::agent::dpapi

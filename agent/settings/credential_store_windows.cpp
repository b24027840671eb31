// Windows keeps the agent's secrets with DPAPI, which is the default there. The credential-store
// backend is reached on Windows only when ORVANE_SECRET_BACKEND forces "keyring"; it then
// reports itself unavailable, so a store fails with the install hint and a look-up finds nothing.
#include <stdexcept>

#include "agent/settings/credential_store.hpp"
#include "agent/settings/error.hpp"

namespace orvane::agent::credential_store {

Presence detect() { return {false, false, "Windows secrets use DPAPI"}; }

std::string session_id() { return ""; }

bool available() { return false; }

std::string component_name() {
  return "a supported OS keychain (on Windows, leave ORVANE_SECRET_BACKEND unset to use DPAPI)";
}

void put(const std::string&, const std::string&) {
  throw SettingsError("No OS credential store is supported on Windows; DPAPI is used instead");
}

std::optional<std::string> get(const std::string&) { return std::nullopt; }

}  // namespace orvane::agent::credential_store

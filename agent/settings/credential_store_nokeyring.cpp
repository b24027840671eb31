// Systems without a supported OS credential store: the keyring backend is never chosen on its
// own, and forcing it fails with the install hint.
#include <stdexcept>

#include "agent/settings/credential_store.hpp"
#include "agent/settings/error.hpp"

namespace orvane::agent::credential_store {

Presence detect() { return {false, false, "this build has no credential store"}; }

std::string session_id() { return ""; }

bool available() { return false; }

std::string component_name() { return "a Secret Service (such as gnome-keyring or KeePassXC)"; }

void put(const std::string&, const std::string&) {
  throw SettingsError("No OS credential store is supported on this system");
}

std::optional<std::string> get(const std::string&) { return std::nullopt; }

}  // namespace orvane::agent::credential_store

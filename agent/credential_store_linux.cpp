// Linux credential store: interim version that reports the store as unavailable, so the
// default backend is the owner-only file until the Secret Service client lands.
#include <stdexcept>

#include "agent/credential_store.hpp"

namespace orvane::agent::credential_store {

bool available() { return false; }
std::string component_name() { return "gnome-keyring (or another Secret Service)"; }
void put(const std::string&, const std::string&) {
  throw std::runtime_error("The Secret Service client is not available in this build");
}
std::optional<std::string> get(const std::string&) { return std::nullopt; }

}  // namespace orvane::agent::credential_store

#include "agent/settings/config.hpp"
#include "agent/settings/config_platform.hpp"

namespace orvane::agent {

Platform current_platform() { return Platform::windows; }

namespace detail {

// Windows always sets USERPROFILE for a signed-in user; without it there is nothing better to
// ask, and the caller reports the missing home folder.
std::optional<std::filesystem::path> home_from_account() { return std::nullopt; }

}  // namespace detail
}  // namespace orvane::agent

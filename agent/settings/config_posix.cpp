/*
 * Picks the Unix-like default paths and finds the real user's home folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "agent/settings/config.hpp"
#include "agent/settings/config_platform.hpp"

namespace orvane::agent {

// macOS and Linux share one branch of the default paths.
Platform current_platform() { return Platform::unix_like; }

namespace detail {

std::optional<std::filesystem::path> home_from_account() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; 16384 bytes then serve.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user ID without an entry also returns 0, leaving found null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the path copies it before returning.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace detail
}  // namespace orvane::agent

// What the settings need from the operating system, one file per system
// (config_posix.cpp, config_windows.cpp).
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::agent::detail {

// The user's home folder from the account database, for when the environment does not say.
std::optional<std::filesystem::path> home_from_account();

}  // namespace orvane::agent::detail

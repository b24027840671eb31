// Where the running program's file lies, so files shipped beside it (the CA bundle) are found
// wherever the installation was put. One implementation per system.
#pragma once

#include <filesystem>

namespace orvane::agent::util {

// The directory of the running executable, symbolic links resolved. Throws std::runtime_error
// when the system will not say.
std::filesystem::path executable_dir();

}  // namespace orvane::agent::util

/*
 * Reaches the environment through the C library and copies each value out, because a later setenv
 * or unsetenv may invalidate the pointer it came from.
 */
#include <cstdlib>

#include "agent/util/env_raw.hpp"

extern char** environ;

namespace orvane::agent::util::raw_env {

std::optional<std::string> get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> entries() {
  std::vector<std::string> out;
  // The table ends with a null pointer, and environ itself may be null.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    out.emplace_back(*entry);
  return out;
}

}  // namespace orvane::agent::util::raw_env

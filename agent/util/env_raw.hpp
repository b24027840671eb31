// The system's own environment calls behind util/env (env_posix.cpp, env_windows.cpp). Callers
// hold env's lock; nothing else uses these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::agent::util::raw_env {

std::optional<std::string> get(const std::string& name);
void set(const std::string& name, const std::string& value);
void unset(const std::string& name);
// Every "NAME=value" entry of the process environment, in UTF-8.
std::vector<std::string> entries();

}  // namespace orvane::agent::util::raw_env

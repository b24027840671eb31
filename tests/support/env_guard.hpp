// Sets or unsets environment variables for one test and puts every one back afterwards, through
// the process's one environment facade.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "agent/util/env.hpp"

namespace orvane::agent {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // nullopt unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = util::get_env(name);
    if (value) {
      util::set_env(name, *value);
    } else {
      util::unset_env(name);
    }
  }

  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        util::set_env(name, *value);
      } else {
        util::unset_env(name);
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One variable set (or unset, with nullopt) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) {
    guard_.set(name, value);
  }

 private:
  EnvGuard guard_;
};

}  // namespace orvane::agent

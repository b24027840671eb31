// The base of every error of agent/settings: the settings file, the secret store, the sender token,
// the service addresses, the event log.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct SettingsError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

// The base of every error of agent/autoseal: sealing, forwarding, the loopback listener and the
// send records.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct AutosealError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

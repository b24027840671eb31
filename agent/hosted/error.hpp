// The base of every error of agent/hosted: the answers of the maker's services (verify, updates,
// invitations).
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct HostedError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

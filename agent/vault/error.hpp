// The base of every error of agent/vault (named apart from VaultError, the vault's refusal that is
// shown to the user unchanged).
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct VaultModuleError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

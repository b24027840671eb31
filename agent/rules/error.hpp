// The base of every error of agent/rules: a check that could not run over a message.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct RulesError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

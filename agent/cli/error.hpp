// The base of every error of orvane-agent's own command line.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent::cli {

struct CliError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent::cli

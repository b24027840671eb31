// The base of every error of agent/watch: a mail source that could not be read.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::agent {

struct WatchError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::agent

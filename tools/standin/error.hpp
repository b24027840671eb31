// The base of every error of the stand-in for the maker's services.
#pragma once

#include "agent/util/error.hpp"

namespace orvane::standin {

struct StandinError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::standin

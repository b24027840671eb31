// The base of every error of the desktop's own code (setup storage, autostart).
#pragma once

#include "agent/util/error.hpp"

namespace orvane::desktop {

struct DesktopError : orvane::Error {
  using Error::Error;
};

}  // namespace orvane::desktop

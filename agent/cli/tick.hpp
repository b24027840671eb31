// The watch tick is shared with the desktop window, so it lives in agent/runtime.
#pragma once

#include "agent/runtime/tick.hpp"

namespace orvane::agent::cli {

using desktop::log_to;
using desktop::run_tick;
using desktop::TickResult;

}  // namespace orvane::agent::cli

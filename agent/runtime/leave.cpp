#include "agent/runtime/leave.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "agent/watch/loop.hpp"

namespace orvane::agent {

int leave_process(int status) {
  if (hold_passes_for_exit()) return status;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(status);
}

}  // namespace orvane::agent

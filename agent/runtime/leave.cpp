#include "agent/runtime/leave.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "agent/util/detached_work.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {

int leave_process(int status) {
  // The turn first: once it is held, no pass starts, and a pass is not detached work.
  if (hold_passes_for_exit() && !util::DetachedWork::any_running()) return status;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(status);
}

}  // namespace orvane::agent

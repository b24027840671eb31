// Work on a thread that nobody waits for: a self-test check left to end by its own time-outs,
// a job of the window, a connection of the local submit helper. Such a thread may still be using
// what the process holds in static storage when main() returns, so while any runs the process
// must end without its static destructors (leave_process, agent/runtime/leave.hpp, asks here).
#pragma once

namespace orvane::agent::util {

// Counts as running from construction to destruction; make one first thing on the thread.
class DetachedWork {
 public:
  DetachedWork();
  ~DetachedWork();
  DetachedWork(const DetachedWork&) = delete;
  DetachedWork& operator=(const DetachedWork&) = delete;

  static bool any_running();
};

}  // namespace orvane::agent::util

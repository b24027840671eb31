/*
 * Keeps two flags that are set once and never cleared, stop requested and wound down, under one
 * mutex and one condition variable. A change to either wakes all waiters, and each wait's
 * predicate checks its own flag.
 */
#include "stop_signal.hpp"

namespace orvane::agent::cli {

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A request made before the wait began returns true at once.
  return changed_.wait_for(lock, limit, [this] { return requested_; });
}

void StopSignal::mark_done() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace orvane::agent::cli

// The stop request of the headless watch: Ctrl-C, SIGTERM (or the console's close events on
// Windows) end the wait between passes at once instead of after the full minute.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "agent/runtime/watch_runner.hpp"

namespace orvane::agent::cli {

class StopSignal : public agent::WatchStop {
 public:
  void request();
  bool requested() const override;
  // Waits up to `limit`; true as soon as a stop was requested.
  bool wait_for(std::chrono::milliseconds limit) override;

  // The watch has wound down after a stop (helper closed, pass ended or given up).
  void mark_done();
  // Waits up to `limit`; true once mark_done ran. Windows ends a console program as soon as its
  // close, logoff or shutdown handler returns, so that handler waits here first.
  bool wait_done(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool done_ = false;
};

// Must run before any other thread starts: routes the system's stop events to `stop` for the
// rest of the process. On POSIX systems the signals are blocked in every thread and one thread
// of our own waits for them, so nothing runs inside a signal handler.
void route_stop_events(StopSignal& stop);

}  // namespace orvane::agent::cli

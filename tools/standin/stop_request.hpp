// Waiting for the request to stop the stand-in (Ctrl-C, SIGTERM, closing its console), one
// implementation per system: POSIX signals or the Windows console's control handler.
#pragma once

#include <thread>

namespace orvane::standin {

// Sets the stop request up. Called before any thread exists: on POSIX systems every thread then
// inherits the blocked stop signals, so only the waiter ever sees them. Also ignores SIGPIPE.
void arm_stop_request();

// Blocks the calling thread until a stop is requested or wake_stop_wait() is called.
void wait_for_stop_request();

// Ends the wait_for_stop_request() of `waiter` without a stop request from outside.
void wake_stop_wait(std::thread& waiter);

}  // namespace orvane::standin

// Quitting when the system asks: the end of the session, `kill`, or Ctrl+C in the terminal the
// window was started from. SIGTERM, SIGINT and SIGHUP then quit as "Quit Orvane" does, through
// the event loop, instead of ending the process wherever it stands. A window program on Windows
// gets no such signals; there this does nothing.
#pragma once

#include <functional>

namespace orvane::desktop {

// Installs the handlers once, for the rest of the process; `quit` runs on the GUI thread.
void quit_on_terminate_signals(std::function<void()> quit);

}  // namespace orvane::desktop

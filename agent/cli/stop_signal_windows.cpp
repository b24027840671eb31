#include <windows.h>

#include <chrono>

#include "stop_signal.hpp"

namespace orvane::agent::cli {
namespace {

StopSignal* g_stop = nullptr;

// Windows gives a console program about five seconds after a close, logoff or shutdown event
// and ends it the moment the handler returns; waiting a little less lets the helper close its
// port and the log say goodbye first.
constexpr std::chrono::milliseconds kCloseGrace{4500};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_stop) g_stop->request();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_stop) {
        g_stop->request();
        g_stop->wait_done(kCloseGrace);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void route_stop_events(StopSignal& stop) {
  g_stop = &stop;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace orvane::agent::cli

#include "stop_signal.hpp"

#include <windows.h>

namespace orvane::agent::cli {
namespace {

StopSignal* g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_stop) g_stop->request();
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

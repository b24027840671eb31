/*
 * Turns console events into a mutex-guarded flag that the waiter sleeps on. The flag is never
 * reset, so a stop asked for before the wait begins ends it at once.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "stop_request.hpp"

namespace orvane::standin {
namespace {

std::mutex stop_mutex;
std::condition_variable stop_changed;
bool stop_asked = false;

void ask_to_stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    stop_asked = true;
  }
  stop_changed.notify_all();
}

// Runs on a thread the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    ask_to_stop();
    return TRUE;
  }
  // FALSE hands other events, such as logoff, to the next handler.
  return FALSE;
}

}  // namespace

void arm_stop_request() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait_for_stop_request() {
  std::unique_lock<std::mutex> lock(stop_mutex);
  // The predicate keeps a spurious wakeup from counting as a stop.
  stop_changed.wait(lock, [] { return stop_asked; });
}

void wake_stop_wait(std::thread&) { ask_to_stop(); }

}  // namespace orvane::standin

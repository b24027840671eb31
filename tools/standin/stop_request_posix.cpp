/*
 * Turns SIGTERM and SIGINT into something one thread waits for: both are blocked first, then
 * sigwait() takes a pending one without running a handler.
 */
#include <pthread.h>
#include <signal.h>

#include "stop_request.hpp"

namespace orvane::standin {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void arm_stop_request() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop_request() {
  const sigset_t set = stop_signals();
  int signal_number = 0;
  sigwait(&set, &signal_number);
}

// SIGTERM is in the waited set, so it ends sigwait() instead of the process.
void wake_stop_wait(std::thread& waiter) { pthread_kill(waiter.native_handle(), SIGTERM); }

}  // namespace orvane::standin

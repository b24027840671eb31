#include <pthread.h>
#include <signal.h>

#include <thread>

#include "stop_signal.hpp"

namespace orvane::agent::cli {

void route_stop_events(StopSignal& stop) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // The waiter lives as long as the process; it only ever sets the flag.
  std::thread([&stop, stop_signals] {
    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    stop.request();
  }).detach();
}

}  // namespace orvane::agent::cli

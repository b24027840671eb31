#include <signal.h>

#include <atomic>
#include <string_view>

#include "desktop/app/shell/quit_signal.hpp"
#include "desktop/app/shell/shell_wakeup.hpp"

namespace orvane::desktop {
namespace {

// The handler may only write a byte into the channel; Qt's loop reads it on the GUI thread.
std::atomic<WakeupChannel*> channel{nullptr};

void on_signal(int) {
  if (WakeupChannel* open = channel.load()) open->write('q');
}

}  // namespace

void quit_on_terminate_signals(std::function<void()> quit) {
  if (channel.load() != nullptr) return;
  // Lives as long as the process: a signal may come at any moment until it ends.
  auto* made = new WakeupChannel([quit = std::move(quit)](std::string_view bytes) {
    if (wakeup_action(bytes, true) == WakeupAction::quit) quit();
  });
  if (!made->is_open()) return;
  channel.store(made);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace orvane::desktop

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "agent/autoseal/submit.hpp"
#include "agent/runtime/instance.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/runtime/watch_runner.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/tls.hpp"
#include "commands.hpp"
#include "stop_signal.hpp"

namespace orvane::agent::cli {
namespace {

using namespace std::chrono_literals;

// How long a stop waits for a pass in progress before the process ends without it. Every
// state file is replaced whole, so a pass cut short leaves the last complete version behind.
constexpr auto kStopGrace = 10s;

void watch_loop(const Options& options, StopSignal& stop) {
  agent::run_watch(options.config_path, stop, [](const std::string& line) {
    std::cout << line << std::endl;
    return true;
  });
}

// The settings' state directory for the log, when the settings can be read at all.
std::optional<std::filesystem::path> settings_state_dir(const Options& options) {
  try {
    return load_config(options.config_path).state_dir;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

int watch(const Options& options) {
  StopSignal stop;
  route_stop_events(stop);  // before any other thread exists
  try {
    install_default_trust();
    if (!agent::hold_instance_lock(default_state_dir(), agent::InstanceHolder::headless_watch)) {
      agent::log_to("desktop-duplicate-exit", {}, settings_state_dir(options));
      std::cerr << "Orvane is already running for this user; this copy leaves the watch to it."
                << std::endl;
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << agent::human_error(error) << std::endl;
    return 1;
  }

  // With auto-seal on, the mail program's outgoing server is this process: the helper runs for
  // as long as the watch does. A helper that cannot start is said once; the watch goes on.
  agent::SubmitStart submit = agent::maybe_start_submit(options.config_path);
  if (!submit.status.empty()) std::cout << submit.status << std::endl;

  std::packaged_task<void()> task([&] { watch_loop(options, stop); });
  std::future<void> finished = task.get_future();
  std::thread worker(std::move(task));
  while (!stop.wait_for(1h)) {
  }
  // Stop taking mail first, so a mail program sees a closed port rather than a helper that
  // vanishes mid-message; connections already open finish on their own threads.
  if (submit.listeners) submit.listeners->shutdown();
  if (finished.wait_for(kStopGrace) != std::future_status::ready) {
    // A pass is stuck on the network; do not hold the stop up any longer.
    std::cerr << "Stopping during a check; what it finished is saved." << std::endl;
    std::fflush(nullptr);
    stop.mark_done();
    std::_Exit(0);
  }
  worker.join();
  stop.mark_done();
  return 0;
}

}  // namespace orvane::agent::cli

#include "agent/runtime/watch_runner.hpp"

#include <exception>

#include "agent/runtime/messages.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {
namespace {

// The settings' poll interval after a pass that failed before it could say.
std::chrono::milliseconds settings_interval(const std::optional<std::filesystem::path>& path) {
  try {
    return watch_interval(load_config(path).poll_seconds);
  } catch (...) {
    return PASS_INTERVAL;
  }
}

}  // namespace

void run_watch(const std::optional<std::filesystem::path>& config_path, WatchStop& stop,
               const std::function<bool(const std::string& line)>& show,
               std::optional<std::chrono::milliseconds> interval) {
  while (!stop.requested()) {
    std::optional<std::filesystem::path> state_dir;
    std::string line;
    std::chrono::milliseconds wait = interval.value_or(PASS_INTERVAL);
    {
      // The pass and what it logs hold the turn together: a process that ends while this thread
      // holds it knows that a pass is still at work (leave_process).
      const auto turn = take_pass_turn();
      if (stop.requested()) return;
      try {
        TickResult tick = run_tick(config_path, state_dir);
        line = std::move(tick.line);
        if (!interval) wait = tick.poll_interval;
      } catch (const std::exception& error) {
        if (!interval) wait = settings_interval(config_path);
        log_to("watch-failed",
               {{"error", error.what()}, {"error_type", agent::error_type_name(error)}}, state_dir);
        line = human_error(error);
      }
    }
    if (!show(line)) return;
    if (stop.wait_for(wait)) return;
  }
}

}  // namespace orvane::agent

#include "agent/runtime/watch_runner.hpp"

#include <exception>

#include "agent/runtime/messages.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {

void run_watch(const std::optional<std::filesystem::path>& config_path, WatchStop& stop,
               const std::function<bool(const std::string& line)>& show,
               std::chrono::milliseconds interval) {
  while (!stop.requested()) {
    std::optional<std::filesystem::path> state_dir;
    std::string line;
    {
      // The pass and what it logs hold the turn together: a process that ends while this thread
      // holds it knows that a pass is still at work (leave_process).
      const auto turn = take_pass_turn();
      if (stop.requested()) return;
      try {
        line = run_tick(config_path, state_dir).line;
      } catch (const std::exception& error) {
        log_to("watch-failed",
               {{"error", error.what()}, {"error_type", agent::error_type_name(error)}}, state_dir);
        line = human_error(error);
      }
    }
    if (!show(line)) return;
    if (stop.wait_for(interval)) return;
  }
}

}  // namespace orvane::agent

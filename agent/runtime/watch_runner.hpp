// The watch: one watch pass after another, a minute apart, until a stop. The desktop window's
// watch thread and the headless `orvane-agent --watch` both run this one loop; each says how a
// pass's status line reaches its user and how a stop is asked for.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::agent {

// The wait between passes when the settings cannot be read (and poll_seconds' default).
inline constexpr std::chrono::seconds PASS_INTERVAL{60};

// How the watch learns that it should end.
class WatchStop {
 public:
  virtual ~WatchStop() = default;
  virtual bool requested() const = 0;
  // Waits up to `limit`; true as soon as a stop was requested.
  virtual bool wait_for(std::chrono::milliseconds limit) = 0;
};

// Runs watch passes (run_tick with `config_path`) on the calling thread until `stop` is
// requested, waiting `interval` after each; without one, the settings' poll_seconds as they
// are at that pass (watch_interval: 15 seconds to an hour), or PASS_INTERVAL when they cannot
// be read. Each pass's status line goes to `show`; a pass that
// throws is logged as "watch-failed" and its error shown in the user's words (human_error), and
// the watch goes on with the next pass. When `show` returns false there is nobody left to show
// a pass to, and the watch ends. Throws nothing a pass throws.
void run_watch(const std::optional<std::filesystem::path>& config_path, WatchStop& stop,
               const std::function<bool(const std::string& line)>& show,
               std::optional<std::chrono::milliseconds> interval = std::nullopt);

}  // namespace orvane::agent

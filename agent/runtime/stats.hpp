// Running totals of the watch (watch-stats.json) and the sentence the footer and status rail
// show for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/util/clock.hpp"

namespace orvane::agent {

inline constexpr const char* STATS_NAME = "watch-stats.json";

struct WatchStats {
  long long checked_total = 0;
  long long alerts_total = 0;
  std::string last_alert;
  std::string last_alert_at;  // ISO 8601 UTC with "+00:00", or empty
  // Set by record_tick when it found the file damaged and moved it there; empty otherwise.
  std::filesystem::path damaged_copy;
};

inline constexpr const char* STATS_DAMAGED_TITLE = "Orvane: watch totals were damaged";

// A missing or unreadable file gives zero totals; each member falls back on its own.
WatchStats load_stats(const std::filesystem::path& state_dir);

// Adds one pass (negative counts taken as 0) and rewrites the file. A file that is there but is
// not a JSON object is first moved aside (util::set_aside_damaged, named in damaged_copy) and the
// totals start again from this pass.
// `resolved`, when it is the last alert kept and this pass raised none, is cleared: the trouble it
// named is over (a lost sign-in signed in again).
WatchStats record_tick(const std::filesystem::path& state_dir, long long checked, long long alerts,
                       const std::optional<std::string>& last_alert,
                       const agent::util::Clock& clock = agent::util::system_clock(),
                       const std::optional<std::string>& resolved = std::nullopt);

// "Checked N. Alerts M. Last break: ...." or "Checked N. Alerts M. Quiet is normal."
std::string summary_line(const WatchStats& stats);

// The status line after a pass: the totals sentence and " This pass: {checked} new, {alerts}
// alerts."
std::string pass_status_line(const WatchStats& totals, long long checked, long long alerts);

}  // namespace orvane::agent

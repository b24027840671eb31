// Running totals of the watch (watch-stats.json) and the sentence the footer and status rail
// show for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/util/clock.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

inline constexpr const char* STATS_NAME = "watch-stats.json";

struct WatchStats {
  long long checked_total = 0;
  long long alerts_total = 0;
  std::string last_alert;
  std::string last_alert_at;  // ISO 8601 UTC with "+00:00", or empty
  // The seen store's counts these totals hold ("counted_epoch", "counted_checked",
  // "counted_alerts"): a later record_tick adds only what the store counted beyond them.
  SeenCounts counted;
  // Set by record_tick when it found the file damaged and moved it there; empty otherwise.
  std::filesystem::path damaged_copy;
};

inline constexpr const char* STATS_DAMAGED_TITLE = "Orvane: watch totals were damaged";

// A missing or unreadable file gives zero totals; each member falls back on its own.
WatchStats load_stats(const std::filesystem::path& state_dir);

// Brings the totals up to the seen store's counts and rewrites the file. The store counts each
// message in the write that marks it handled, so the totals hold exactly what was handled,
// whenever a pass was killed: what the store counted beyond the counts the file holds is added
// (of the same epoch: the growth, never less than nothing, as a process that read the store
// earlier may come late; of another epoch, the store started counting again: all of it).
// `last_alert`, when not empty, becomes the last break, stamped now. A file that is there but is
// not a JSON object is first moved aside (util::set_aside_state, named in damaged_copy) and the
// totals start again from the store's counts.
// `resolved`, when it is the last alert kept and this pass raised none, is cleared: the trouble it
// named is over (a lost sign-in signed in again).
WatchStats record_tick(const std::filesystem::path& state_dir, const SeenCounts& counted,
                       const std::optional<std::string>& last_alert,
                       const agent::util::Clock& clock = agent::util::system_clock(),
                       const std::optional<std::string>& resolved = std::nullopt);

// "Checked N. Alerts M. Last break: ...." or "Checked N. Alerts M. Quiet is normal."
std::string summary_line(const WatchStats& stats);

// The status line after a pass: the totals sentence and " This pass: {checked} new, {alerts}
// alerts."
std::string pass_status_line(const WatchStats& totals, long long checked, long long alerts);

}  // namespace orvane::agent

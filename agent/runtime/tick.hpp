// One watch tick as the desktop's watch thread, its "Check now" button and the headless
// orvane-agent all run it: fresh settings and secrets, one pass, the totals.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/settings/event_log.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {

struct TickResult {
  agent::PassSummary summary;
  std::string line;  // "Checked … This pass: … new, … alerts."
  // The settings' poll_seconds as the watch waits it (watch_interval).
  std::chrono::seconds poll_interval{60};
};

// The bounds the watch keeps poll_seconds in: never more often than every 15 seconds (the
// mailbox and the seal service would be asked too often) and at least once an hour.
inline constexpr int MIN_POLL_SECONDS = 15;
inline constexpr int MAX_POLL_SECONDS = 3600;

// poll_seconds held within [MIN_POLL_SECONDS, MAX_POLL_SECONDS].
std::chrono::seconds watch_interval(int poll_seconds);

// Loads the settings (the given file or the default one), applies the stored secrets, fails
// with "No mailbox configured." when there is no source, runs one pass and adds it to the
// totals in the settings' state directory, all within one pass turn. A pass that throws still
// adds what it checked and alerted before the failure to the totals. `state_dir` learns the
// settings' state directory as soon as they are loaded, so a failure can be logged there.
// Throws whatever ended the tick.
TickResult run_tick(const std::optional<std::filesystem::path>& config_path,
                    std::optional<std::filesystem::path>& state_dir);

// What the pass left unchecked, for the status line: messages reported as not checked and the
// backlog still waiting (" 70 more new messages wait for the next pass."); "" when none.
std::string pass_gaps_text(const agent::PassSummary& summary);

// Logs an event into the state directory when known, else where the settings say.
void log_to(std::string_view event, const agent::LogFields& fields,
            const std::optional<std::filesystem::path>& state_dir);

}  // namespace orvane::agent

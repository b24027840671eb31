#include "agent/runtime/tick.hpp"

#include <algorithm>
#include <stdexcept>

#include "agent/oauth/stored_sign_in.hpp"
#include "agent/runtime/stats.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/error.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/watch/notify.hpp"

namespace orvane::agent {

using namespace agent;

// Each part starts with a space so that it can follow the status line directly. With not_checked 1
// and waiting 2 the text is " 1 message was not checked (see the history). 2 more new messages
// wait for the next pass."
std::string pass_gaps_text(const PassSummary& summary) {
  std::string text;
  if (!summary.sign_in_needed.empty()) {
    text += " Mail was not checked: " + summary.sign_in_needed + ".";
  }
  if (summary.last_alert == LOCAL_VERIFY_MISSING) {
    text +=
        " Nothing is being checked: \"This computer\" has no checker on this computer yet. Choose "
        "Hosted or "
        "Folder on this computer in the setup.";
  }
  if (summary.not_checked > 0) {
    text += " " + std::to_string(summary.not_checked) +
            (summary.not_checked == 1 ? " message was" : " messages were") +
            " not checked (see the history).";
  }
  if (summary.waiting > 0) {
    text += " " + std::to_string(summary.waiting) + " more new " +
            (summary.waiting == 1 ? "message waits" : "messages wait") + " for the next pass.";
  }
  return text;
}

TickResult run_tick(const std::optional<std::filesystem::path>& config_path,
                    std::optional<std::filesystem::path>& state_dir) {
  // A settings file named on the command line must exist; only the default one may be missing.
  if (config_path && !std::filesystem::exists(*config_path)) {
    throw agent::SettingsError("No settings file at " + config_path->string() + ".");
  }
  AgentConfig config = load_config(config_path);
  state_dir = config.state_dir;
  apply_stored_secrets(config);
  if (!config.sources_configured()) throw agent::SettingsError("No mailbox configured.");

  // The totals belong to the pass that produced them: hold the turn across both.
  const auto turn = take_pass_turn();
  TickResult result;
  // What was checked and alerted counts even when the pass ends with a failure midway (a seal
  // service outage): those messages were handled and are not offered again.
  PassSummary handled;
  const auto count = [&](const PassSummary& summary) {
    std::optional<std::string> resolved;
    if (summary.sign_in_back && config.sign_in)
      resolved = oauth::sign_in_notice(oauth::provider_for(*config.sign_in).display_name);
    WatchStats totals = record_tick(
        config.state_dir, summary.counted,
        summary.last_alert.empty() ? std::nullopt : std::optional<std::string>(summary.last_alert),
        util::system_clock(), resolved);
    if (!totals.damaged_copy.empty()) {
      notify(STATS_DAMAGED_TITLE,
             "The watch's totals (watch-stats.json) could not be read. They were kept as " +
                 totals.damaged_copy.filename().string() +
                 "; the totals shown start again from this pass.",
             config.state_dir, config.desktop_notifications);
    }
    return totals;
  };
  try {
    result.summary = run_once(config, std::nullopt, nullptr, nullptr, nullptr, &handled);
  } catch (...) {
    try {
      count(handled);
    } catch (...) {
      // The failure that ended the pass is the one to report.
    }
    throw;
  }
  const auto& summary = result.summary;
  const WatchStats totals = count(summary);
  result.line = pass_status_line(totals, summary.checked, summary.alerts) + pass_gaps_text(summary);
  result.poll_interval = watch_interval(config.poll_seconds);
  return result;
}

std::chrono::seconds watch_interval(int poll_seconds) {
  return std::chrono::seconds(std::clamp(poll_seconds, MIN_POLL_SECONDS, MAX_POLL_SECONDS));
}

void log_to(std::string_view event, const LogFields& fields,
            const std::optional<std::filesystem::path>& state_dir) {
  LogTarget target;
  target.state_dir = state_dir;
  log_event(event, fields, target);
}

}  // namespace orvane::agent

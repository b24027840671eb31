/*
 * Prints the stored warning history and records or takes back the user's judgement on one row.
 * Both commands load the settings first, because state_dir says where the history is kept, and
 * return 1 when that fails. A judgement is recorded locally before any feedback is sent, so an
 * upload that is not accepted leaves the mark in place.
 */
#include "agent/cli/history_cmd.hpp"

#include <exception>
#include <optional>

#include "agent/hosted/feedback.hpp"
#include "agent/rules/false_alarm.hpp"
#include "agent/settings/config.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/notify.hpp"

namespace orvane::agent::cli {
namespace {

// Writes the reason to `err` itself, so callers only test the optional and return 1. The file
// check comes first to give a mistyped --config path its own message.
std::optional<AgentConfig> settings_or_report(const Options& options, std::ostream& err) {
  if (const auto missing = missing_settings_file(options.config_path)) {
    err << *missing << "\n";
    return std::nullopt;
  }
  try {
    return load_config(options.config_path);
  } catch (const std::exception& error) {
    err << "Could not load the settings: " << error.what() << "\n";
    return std::nullopt;
  }
}

// A quiet row 12 without a time starts "Row 12  (no time)", then its title and "  [quiet]". Empty
// sender and body lines are left out, and each reason gets its own line.
void print_row(std::ostream& out, const WarningRow& row) {
  out << "Row " << row.id << "  " << (row.at.empty() ? "(no time)" : row.at) << "  " << row.title;
  if (row.quiet) out << "  [quiet]";
  if (row.not_fraud) out << "  [marked not fraud]";
  out << "\n";
  if (!row.sender.empty()) out << "    From: " << row.sender << "\n";
  if (!row.body.empty()) out << "    " << row.body << "\n";
  for (const auto& reason : row.reasons) out << "    Why: " << reason << "\n";
}

}  // namespace

int run_history_command(const Options& options, std::ostream& out, std::ostream& err) {
  const auto config = settings_or_report(options, err);
  if (!config) return 1;
  const auto rows = load_warning_history(config->state_dir);
  if (rows.empty()) {
    // An empty history is a normal result, not an error, so the exit code is 0.
    out << "No warnings yet.\n";
    return 0;
  }
  for (const auto& row : rows) print_row(out, row);
  return 0;
}

int run_false_alarm_command(const Options& options, std::ostream& out, std::ostream& err) {
  const auto config = settings_or_report(options, err);
  if (!config) return 1;
  const std::string number = std::to_string(options.history_row);
  try {
    // Both judgement commands arrive here; whatever is not the undo command is handled as a mark.
    if (options.command == Command::undo_false_alarm) {
      const WarningRow row = undo_not_fraud(config->state_dir, options.history_row);
      out << "Row " << number
          << " is no longer marked as not fraud. Payment-language warnings from " << row.sender
          << " pop up again.\n";
      return 0;
    }
    const WarningRow row = mark_not_fraud(config->state_dir, options.history_row);
    out << "Row " << number << " is marked as not fraud. Payment-language warnings from "
        << row.sender
        << " now go to the history without a popup while that sender stays unsealed and "
           "unlisted. Every other warning about it is still shown. To undo: orvane-agent "
           "--undo-false-alarm "
        << number << "\n";
    // Feedback needs the user's setting and follows a new mark only, since an undo has already
    // returned. The call gets the rule and the domain, not the whole sender.
    if (config->share_false_alarms) {
      const std::string domain = address_domain(row.sender);
      const util::Json answer = send_false_alarm_feedback(row.rule, domain);
      // An answer without an "accepted" field counts as not sent.
      if (answer.value("accepted", false)) {
        out << "Sent to Orvane (rule " << row.rule << ", sender domain " << domain << ").\n";
      } else {
        out << "Could not send the judgement to Orvane; it is kept on this computer.\n";
      }
    }
    return 0;
  } catch (const FalseAlarmError& error) {
    // This text is already a sentence for the user, so it is printed without the prefix the
    // general handler adds.
    err << error.what() << "\n";
  } catch (const std::exception& error) {
    err << "Could not record the judgement: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace orvane::agent::cli

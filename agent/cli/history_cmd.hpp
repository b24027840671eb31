// The warning history on the command line: the rows with why each was raised, and the user's
// "not fraud" judgement on a payment-language row (and taking it back).
#pragma once

#include <ostream>

#include "agent/cli/options.hpp"

namespace orvane::agent::cli {

// Prints every row, newest first, with its number, time, title, sender, marks and reasons.
// Returns 0, or 1 with the reason on `err` when the settings cannot be read.
int run_history_command(const Options& options, std::ostream& out, std::ostream& err);

// Marks (or with Command::undo_false_alarm, unmarks) row options.history_row. With the user's
// consent (share_false_alarms) a mark is also sent to the feedback service as the rule and the
// sender's domain. Returns 0, or 1 with one clear sentence on `err`.
int run_false_alarm_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace orvane::agent::cli

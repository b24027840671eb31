// The user's "not fraud" judgements: which sender addresses' payment-language warnings are
// recorded quietly (false-alarms.json in the state folder, owner-only), and marking or unmarking
// a history row. What a judgement may quiet is decided in agent/rules/false_alarm.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/watch/error.hpp"
#include "agent/watch/notify.hpp"

namespace orvane::agent {

inline constexpr const char* FALSE_ALARMS_NAME = "false-alarms.json";

// A row that cannot be marked or unmarked; what() is one sentence for the user.
struct FalseAlarmError : WatchError {
  using WatchError::WatchError;
};

inline constexpr const char* FALSE_ALARMS_DAMAGED_TITLE =
    "Orvane: not-fraud judgements were damaged";

// How a damaged judgements file is told: (title, body). Empty: as a warning of its own (notify).
using FalseAlarmsTell = std::function<void(const std::string& title, const std::string& body)>;

// The addresses judged "not fraud". Never throws: a missing or damaged file quiets nothing. A
// damaged one (not JSON, not a list) is moved aside (util::set_aside_state) and told once
// through `tell`; every function here that reads the file does the same.
std::vector<std::string> quiet_senders(const std::filesystem::path& state_dir,
                                       const FalseAlarmsTell& tell = {});

// Marks history row `row_id` "not fraud" and quiets its sender's payment-language warnings from
// now on. Throws FalseAlarmError when there is no such row, or it is not a payment-language
// warning, or it names no sender; util::FileError when the files cannot be written. Returns the
// marked row. Waits for a running watch pass to end first.
WarningRow mark_not_fraud(const std::filesystem::path& state_dir, long long row_id,
                          const util::Clock& clock = util::system_clock());

// Undoes the judgement behind row `row_id`: its sender is no longer quieted and no row of that
// sender stays marked. Rows recorded quietly meanwhile stay in the history. Throws
// FalseAlarmError when there is no such row or it is not marked.
WarningRow undo_not_fraud(const std::filesystem::path& state_dir, long long row_id);

// Forgets the judgement about `address` (the sender now seals or is listed), as undo does.
// Returns whether there was one. The caller holds the pass lock.
bool forget_quiet_sender(const std::filesystem::path& state_dir, std::string_view address);

}  // namespace orvane::agent

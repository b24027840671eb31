/*
 * Keeps the user's "not fraud" judgements on disk in two places that have to agree: a JSON list of
 * sender addresses and the not_fraud flag on rows of the warning history. Marking a row adds its
 * sender to the list and then flags the row; undoing or forgetting removes the address and clears
 * the flag on that sender's rows. Nothing is cached in memory, so each edit loads a whole file,
 * changes it and writes it back. Marking and undoing take the pass turn themselves, while
 * forgetting takes none and relies on its caller.
 */
#include "agent/watch/false_alarms.hpp"

#include <algorithm>

#include "agent/rules/alerts.hpp"
#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/watch/loop.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

// One entry of the file. Only the address is required: the loader leaves row at 0 and at empty
// when they are absent or of another type, so an entry with "row": "7" loads with row 0.
struct Judgement {
  std::string address;
  long long row = 0;
  std::string at;
};

// The judgements; a file that is no list of them (not JSON, not a list) is set aside and said so
// once, through `tell` when given, else as a warning of its own: it quiets nothing then, which is
// the safe side, and the next save never writes over the only copy of what the user judged.
std::vector<Judgement> load_judgements(const fs::path& state_dir,
                                       const FalseAlarmsTell& tell = {}) {
  std::vector<Judgement> out;
  const fs::path file = state_dir / FALSE_ALARMS_NAME;
  const util::StateJson stored = util::read_state_json(file, util::JsonShape::list);
  using Status = util::StateText::Status;
  // Missing, or unreadable now (no permission): nothing is quieted, and a save reports it.
  if (stored.status == Status::missing || stored.status == Status::unreadable) return out;
  const util::Json& data = stored.value;
  if (stored.status == Status::damaged) {
    // The file is moved before the user is told, because the message names the file it was kept
    // as.
    const fs::path aside = util::set_aside_state(file, stored.reason);
    const std::string body =
        "The list of senders you marked as not fraud (false-alarms.json) could not be read. It "
        "was kept as " +
        aside.filename().string() +
        ". Until you mark them again, their payment-language warnings are shown again.";
    if (tell) {
      tell(FALSE_ALARMS_DAMAGED_TITLE, body);
    } else {
      notify(FALSE_ALARMS_DAMAGED_TITLE, body, state_dir);
    }
    return out;
  }
  for (const auto& item : data) {
    // An unusable entry is skipped alone, and the rest of the list still counts.
    if (!item.is_object()) continue;
    const auto address = item.find("address");
    if (address == item.end() || !address->is_string() || address->get<std::string>().empty())
      continue;
    Judgement judgement{address->get<std::string>(), 0, {}};
    if (const auto row = item.find("row"); row != item.end() && row->is_number_integer())
      judgement.row = row->get<long long>();
    if (const auto at = item.find("at"); at != item.end() && at->is_string())
      judgement.at = at->get<std::string>();
    out.push_back(std::move(judgement));
  }
  return out;
}

void save_judgements(const fs::path& state_dir, const std::vector<Judgement>& judgements) {
  util::Json data = util::Json::array();
  for (const auto& judgement : judgements) {
    // The loader reads back address, row and at, but not rule. A new member has to be added to
    // both functions, or the next save drops it.
    data.push_back(util::Json{{"address", judgement.address},
                              {"rule", RULE_PAYMENT_LANGUAGE},
                              {"row", judgement.row},
                              {"at", judgement.at}});
  }
  util::write_state(state_dir / FALSE_ALARMS_NAME, util::dump_indented(data) + "\n");
}

// The reference points into the caller's vector, so it holds only until that vector is resized or
// destroyed.
WarningRow& find_row(std::vector<WarningRow>& rows, long long row_id) {
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const WarningRow& row) { return row.id == row_id; });
  if (it == rows.end()) {
    throw FalseAlarmError("There is no history row " + std::to_string(row_id) +
                          ". orvane-agent --history lists the rows.");
  }
  return *it;
}

// Both the watch pass and these edits rewrite the history whole: they take turns.
struct PassTurn {
  // The comma operator creates the folder before the lock in it is taken.
  explicit PassTurn(const fs::path& state_dir)
      : turn(take_pass_turn()),
        lock((fs::create_directories(state_dir), take_pass_lock(state_dir))) {}
  // Members are built in this order and released in reverse: the mutex is taken before the lock
  // and given up after it.
  std::unique_lock<std::recursive_mutex> turn;
  std::unique_ptr<PassLock> lock;
};

// Addresses are compared exactly, including case. Each file is rewritten only if something in it
// changed, and either change alone gives true, so a repeat after a failed history write still
// clears the marks.
bool drop_sender(const fs::path& state_dir, std::string_view address) {
  std::vector<Judgement> judgements = load_judgements(state_dir);
  const auto dropped = std::erase_if(
      judgements, [&](const Judgement& judgement) { return judgement.address == address; });
  if (dropped > 0) save_judgements(state_dir, judgements);
  std::vector<WarningRow> rows = load_warning_history(state_dir);
  bool unmarked = false;
  for (auto& row : rows) {
    if (row.not_fraud && row.sender == address) {
      row.not_fraud = false;
      unmarked = true;
    }
  }
  if (unmarked) save_warning_history(state_dir, rows);
  return dropped > 0 || unmarked;
}

}  // namespace

std::vector<std::string> quiet_senders(const fs::path& state_dir, const FalseAlarmsTell& tell) {
  std::vector<std::string> out;
  std::vector<Judgement> judgements;
  try {
    judgements = load_judgements(state_dir, tell);
  } catch (...) {
    // The damaged file could not be moved aside: it quiets nothing, and is tried again next time.
  }
  for (const auto& judgement : judgements) out.push_back(judgement.address);
  return out;
}

WarningRow mark_not_fraud(const fs::path& state_dir, long long row_id, const util::Clock& clock) {
  const PassTurn turn(state_dir);
  std::vector<WarningRow> rows = load_warning_history(state_dir);
  WarningRow& row = find_row(rows, row_id);
  // Both refusals come before the first write, so a rejected row changes neither file.
  if (row.rule != RULE_PAYMENT_LANGUAGE) {
    throw FalseAlarmError(
        "Row " + std::to_string(row_id) + " (" + row.title +
        ") is not a payment-language warning. Only those can be marked as not fraud: a broken "
        "seal, a replay, a sender binding, a listing mismatch or an expected sender without a "
        "seal is always shown.");
  }
  if (row.sender.empty()) {
    throw FalseAlarmError("Row " + std::to_string(row_id) +
                          " names no sender address, so it cannot be marked as not fraud.");
  }
  std::vector<Judgement> judgements = load_judgements(state_dir);
  // A sender gets one judgement however many of its rows are marked. Marking row 4 and then row 9
  // of one sender stores a single entry with row 4 and flags both rows; undoing row 9 removes that
  // entry and clears both.
  const bool known = std::any_of(judgements.begin(), judgements.end(),
                                 [&](const Judgement& j) { return j.address == row.sender; });
  if (!known) {
    judgements.push_back(
        {row.sender, row_id,
         util::format_utc_offset(std::chrono::floor<std::chrono::seconds>(clock.now()))});
    save_judgements(state_dir, judgements);
  }
  // If this second write throws, the judgement is already stored; marking again finds it known and
  // only sets the flag.
  row.not_fraud = true;
  save_warning_history(state_dir, rows);
  return row;
}

WarningRow undo_not_fraud(const fs::path& state_dir, long long row_id) {
  const PassTurn turn(state_dir);
  std::vector<WarningRow> rows = load_warning_history(state_dir);
  // A copy, not a reference: drop_sender loads and saves its own rows, and this vector is never
  // written back.
  WarningRow row = find_row(rows, row_id);
  if (!row.not_fraud) {
    throw FalseAlarmError("Row " + std::to_string(row_id) + " is not marked as not fraud.");
  }
  drop_sender(state_dir, row.sender);
  // Brings the returned copy in line with what drop_sender saved.
  row.not_fraud = false;
  return row;
}

bool forget_quiet_sender(const fs::path& state_dir, std::string_view address) {
  return drop_sender(state_dir, address);
}

}  // namespace orvane::agent

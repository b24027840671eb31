// The pilot counters in pilot-metrics.json: seals attempted and made, unsigned sends, and the
// weekly health summary built from them. Writers are serialised by send_records_mutex() and
// write the whole text in one step (replaced, or written over in place in one write), so
// concurrent connections never lose a count and a kill never leaves a half-written file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/autoseal/error.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr std::string_view METRICS_NAME = "pilot-metrics.json";
// The counters, in the order the file lists them.
inline constexpr std::array<std::string_view, 5> EVENTS = {
    "seal_attempt", "seal_ok", "unsigned_override", "recipient_verify", "must_seal_alert"};

// An event name outside EVENTS ("unknown metric").
struct UnknownMetricError : AutosealError {
  using AutosealError::AutosealError;
};

struct PilotMetrics {
  std::array<std::int64_t, EVENTS.size()> counts{};  // in EVENTS order

  // The counter of that name; UnknownMetricError for any other name.
  std::int64_t operator[](std::string_view event) const;
  std::int64_t& operator[](std::string_view event);

  // All five counters in EVENTS order.
  util::Json to_json() const;

  bool operator==(const PilotMetrics&) const = default;
};

struct WeeklyHealth {
  std::optional<double> sealed_over_attempted;  // seal_ok / seal_attempt; none without attempts
  std::int64_t unsigned_overrides = 0;
  std::optional<double> verifies_per_seal;  // recipient_verify / seal_ok; none without seals
  std::int64_t must_seal_alerts = 0;
  bool fix_cta_first = false;  // seals made, and fewer recipient checks than seals

  // The record as JSON, an empty ratio as null.
  util::Json to_json() const;
};

std::filesystem::path metrics_path(const std::filesystem::path& state_dir);

// The five counters; all 0 when the file is absent. A stored counter that is missing, empty or
// zero reads as 0, other keys are ignored. A file that is not a JSON object of whole numbers
// reads as all 0 too: that is where record_metric starts counting again (see there).
PilotMetrics load_metrics(const std::filesystem::path& state_dir);

// Adds one to the counter `event` and rewrites the whole file; returns the new counters.
// UnknownMetricError ("unknown metric") before anything is read for a name outside EVENTS;
// util::FileError when the file cannot be written.
//
// A damaged pilot-metrics.json (unreadable, not JSON, not an object, or a counter that is not a
// whole number) is moved aside as pilot-metrics.json.broken-<UTC time from clock>, the event
// "metrics-reset" is logged, and counting starts again from zero. The counters are statistics;
// refusing every outgoing message until someone finds and repairs the file would be a far worse
// failure than a count that restarts, and the old figures stay on disk for whoever wants them.
PilotMetrics record_metric(const std::filesystem::path& state_dir, std::string_view event,
                           const util::Clock& clock = util::system_clock());

// What sending one message adds to the send records.
struct SendRecords {
  std::vector<std::string_view> metrics;  // counters to add one to, names from EVENTS
  std::vector<util::Json> activity;       // rows for activity.jsonl, as append_activity takes
  std::optional<std::string> last_seal;   // the new note of LAST-SEAL.txt
};

// Writes the records and returns once they are on disk (flushed), so what a caller reports
// after it is kept whatever happens next. Records committed by several connections at once are
// written together, in the order they came: the counters rewritten once (as record_metric
// does, a damaged file set aside the same way), the rows appended in one write, LAST-SEAL.txt
// written once with the newest note, each flushed once. The counters and the note are written
// over in place (util::rewrite_durable) and the rows appended through kept descriptors, so a
// round creates, renames and removes no file in the state folder; a connection waits for at most
// two such rounds however many others are sending. UnknownMetricError or std::invalid_argument (a
// row that is not an object) before anything is written; util::FileError when the records of
// the round it was in could not be written (some of them may have been).
void commit_send_records(const std::filesystem::path& state_dir, SendRecords records,
                         const util::Clock& clock = util::system_clock());

WeeklyHealth weekly_health(const PilotMetrics& data);

}  // namespace orvane::agent

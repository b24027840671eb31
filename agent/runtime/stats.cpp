/*
 * Keeps the watch's totals in a JSON state file and words them for display. record_tick loads the
 * file, adds what the seen store counted beyond the counts saved last time, and writes totals and
 * counts back in one document. Because both are saved together, repeating a call with the same
 * counts adds nothing.
 */
#include "agent/runtime/stats.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

using agent::util::Json;

// A count as the file holds it, within [0, a quarter of the largest long long]: a hand-edited
// or damaged file may hold any number, and a total grown from it must not overflow.
constexpr long long MAX_COUNT = std::numeric_limits<long long>::max() / 4;

long long read_count(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return 0;
  // The range is tested before the cast, since converting a double that does not fit is undefined.
  // 12.7 gives 12; -1.0 and 1e300 give 0, not the cap.
  if (it->is_number_float()) {
    const double value = it->get<double>();
    return value >= 0 && value <= static_cast<double>(MAX_COUNT) ? static_cast<long long>(value)
                                                                 : 0;
  }
  // Must come before the signed read: a value above the largest long long would turn negative
  // there and end as 0 instead of MAX_COUNT.
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), MAX_COUNT);
  return std::clamp<long long>(it->get<long long>(), 0, MAX_COUNT);
}

// Two counts of at most MAX_COUNT add up to about half of the largest long long, so a sum can be
// formed first and capped after.
long long capped(long long count) { return std::clamp<long long>(count, 0, MAX_COUNT); }

std::string read_text(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored totals: nothing when the file is missing, unreadable now, or no totals (then
// `damaged` says why, when it is there but cannot hold them).
std::optional<Json> read_totals(const std::filesystem::path& state_dir, std::string* damaged) {
  agent::util::StateJson stored =
      agent::util::read_state_json(state_dir / STATS_NAME, agent::util::JsonShape::object);
  using Status = agent::util::StateText::Status;
  if (stored.status == Status::damaged && damaged != nullptr) *damaged = stored.reason;
  if (stored.status != Status::read) return std::nullopt;
  return std::move(stored.value);
}

}  // namespace

WatchStats load_stats(const std::filesystem::path& state_dir) {
  WatchStats stats;
  const std::optional<Json> totals = read_totals(state_dir, nullptr);
  if (!totals) return stats;
  const Json& doc = *totals;
  stats.checked_total = read_count(doc, "checked_total");
  stats.alerts_total = read_count(doc, "alerts_total");
  stats.last_alert = read_text(doc, "last_alert");
  stats.last_alert_at = read_text(doc, "last_alert_at");
  // A file without "counted_epoch" gives an empty epoch, which matches no store epoch that
  // record_tick acts on, so the next call adds the store's whole count.
  stats.counted = SeenCounts{read_text(doc, "counted_epoch"), read_count(doc, "counted_checked"),
                             read_count(doc, "counted_alerts")};
  return stats;
}

WatchStats record_tick(const std::filesystem::path& state_dir, const SeenCounts& counted,
                       const std::optional<std::string>& last_alert,
                       const agent::util::Clock& clock,
                       const std::optional<std::string>& resolved) {
  WatchStats stats = load_stats(state_dir);
  // A file that is there but holds no totals would be written over with this pass's alone: it
  // is kept aside first, and the caller says so.
  std::filesystem::path damaged;
  // A damaged file loads as zeros, so only then is it read again for the reason. A missing file
  // leaves `why` empty, and a sound file of zeros returns totals; neither is moved.
  if (stats.checked_total == 0 && stats.alerts_total == 0 && stats.last_alert.empty()) {
    std::string why;
    if (!read_totals(state_dir, &why) && !why.empty())
      damaged = agent::util::set_aside_state(state_dir / STATS_NAME, why);
  }
  // With 40 saved for the same epoch, a store count of 43 adds 3 and a late caller's 38 adds 0. In
  // a new epoch the base is 0, so a count of 5 adds 5.
  const auto growth = [](long long now, long long before) {
    return capped(now) > before ? capped(now) - before : 0;
  };
  // Without an epoch the counts cannot be related to the saved ones, so totals and saved counts
  // stay as they are.
  if (!counted.epoch.empty()) {
    const bool same = counted.epoch == stats.counted.epoch;
    stats.checked_total =
        capped(stats.checked_total + growth(counted.checked, same ? stats.counted.checked : 0));
    stats.alerts_total =
        capped(stats.alerts_total + growth(counted.alerts, same ? stats.counted.alerts : 0));
    if (same) {
      // The saved count never goes down within an epoch. If a late 38 replaced 40, the next 43
      // would add 5 instead of 3 and count two messages twice.
      stats.counted.checked = std::max(stats.counted.checked, capped(counted.checked));
      stats.counted.alerts = std::max(stats.counted.alerts, capped(counted.alerts));
    } else {
      stats.counted = {counted.epoch, capped(counted.checked), capped(counted.alerts)};
    }
  }
  // A new alert takes precedence over `resolved`, which clears the kept one only when the text is
  // exactly equal.
  if (last_alert && !last_alert->empty()) {
    stats.last_alert = *last_alert;
    stats.last_alert_at =
        agent::util::format_utc_offset(std::chrono::floor<std::chrono::seconds>(clock.now()));
  } else if (resolved && stats.last_alert == *resolved) {
    stats.last_alert.clear();
    stats.last_alert_at.clear();
  }
  Json doc = Json::object();
  doc["checked_total"] = stats.checked_total;
  doc["alerts_total"] = stats.alerts_total;
  doc["last_alert"] = stats.last_alert;
  doc["last_alert_at"] = stats.last_alert_at;
  doc["counted_epoch"] = stats.counted.epoch;
  doc["counted_checked"] = stats.counted.checked;
  doc["counted_alerts"] = stats.counted.alerts;
  agent::util::write_state(state_dir / STATS_NAME, agent::util::dump_indented(doc) + "\n");
  // Only the returned value carries this path; it is not in the file, so the next load gives it
  // empty.
  stats.damaged_copy = std::move(damaged);
  return stats;
}

std::string summary_line(const WatchStats& stats) {
  const std::string head = "Checked " + std::to_string(stats.checked_total) + ". Alerts " +
                           std::to_string(stats.alerts_total) + ".";
  // An alert of white space alone counts as none.
  if (!agent::util::trim_ascii(stats.last_alert).empty()) {
    return head + " Last break: " + stats.last_alert + ".";
  }
  return head + " Quiet is normal.";
}

// The pass figures are printed as given, not worked out from the totals: "Checked 43. Alerts 2.
// Quiet is normal. This pass: 3 new, 0 alerts."
std::string pass_status_line(const WatchStats& totals, long long checked, long long alerts) {
  return summary_line(totals) + " This pass: " + std::to_string(checked) + " new, " +
         std::to_string(alerts) + " alerts.";
}

}  // namespace orvane::agent

#include "agent/runtime/stats.hpp"

#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {
namespace {

using agent::util::Json;

long long read_count(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

std::string read_text(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

WatchStats load_stats(const std::filesystem::path& state_dir) {
  WatchStats stats;
  std::optional<std::string> text;
  try {
    text = agent::util::read_file_if_exists(state_dir / STATS_NAME);
  } catch (const agent::util::FileError&) {
    return stats;
  }
  if (!text) return stats;
  Json doc;
  try {
    doc = agent::util::parse_json(*text);
  } catch (const agent::util::JsonTextError&) {
    return stats;
  }
  if (!doc.is_object()) return stats;
  stats.checked_total = read_count(doc, "checked_total");
  stats.alerts_total = read_count(doc, "alerts_total");
  stats.last_alert = read_text(doc, "last_alert");
  stats.last_alert_at = read_text(doc, "last_alert_at");
  return stats;
}

WatchStats record_tick(const std::filesystem::path& state_dir, long long checked, long long alerts,
                       const std::optional<std::string>& last_alert,
                       const agent::util::Clock& clock,
                       const std::optional<std::string>& resolved) {
  WatchStats stats = load_stats(state_dir);
  // A file that is there but holds no totals would be written over with this pass's alone: it
  // is kept aside first, and the caller says so.
  std::filesystem::path damaged;
  if (stats.checked_total == 0 && stats.alerts_total == 0 && stats.last_alert.empty()) {
    std::optional<std::string> text;
    try {
      text = agent::util::read_file_if_exists(state_dir / STATS_NAME);
    } catch (const agent::util::FileError&) {
    }
    if (text) {
      Json doc;
      try {
        doc = agent::util::parse_json(*text);
      } catch (const agent::util::JsonTextError&) {
      }
      if (!doc.is_object()) damaged = agent::util::set_aside_damaged(state_dir / STATS_NAME);
    }
  }
  stats.checked_total += checked > 0 ? checked : 0;
  stats.alerts_total += alerts > 0 ? alerts : 0;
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
  agent::util::write_file_atomic(state_dir / STATS_NAME, agent::util::dump_indented(doc) + "\n");
  stats.damaged_copy = std::move(damaged);
  return stats;
}

std::string summary_line(const WatchStats& stats) {
  const std::string head = "Checked " + std::to_string(stats.checked_total) + ". Alerts " +
                           std::to_string(stats.alerts_total) + ".";
  if (!trimmed(stats.last_alert).empty()) {
    return head + " Last break: " + stats.last_alert + ".";
  }
  return head + " Quiet is normal.";
}

std::string pass_status_line(const WatchStats& totals, long long checked, long long alerts) {
  return summary_line(totals) + " This pass: " + std::to_string(checked) + " new, " +
         std::to_string(alerts) + " alerts.";
}

}  // namespace orvane::agent

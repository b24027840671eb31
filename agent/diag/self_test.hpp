// The self-test: a checklist of what the watch and auto-seal depend on, one line each with a
// clear green or red and, for a red line, the fix in words. `orvane-agent --self-test` prints it;
// the window runs it from its Check pane, at start and after every save. The last result is kept
// in the state folder for the diagnostics report; it holds no secret (no password, token or mail).
//
// Every check has a time limit. A check that could not run (no answer in time, nothing to compare
// with) is never shown green: it says so, and counts against "all green".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/util/clock.hpp"

namespace orvane::agent {

inline constexpr const char* SELF_TEST_NAME = "self-test.json";

// How far the service's clock may be from ours: seals carry times, and a skewed clock makes
// fresh seals look old (or from the future) to the recipient's check.
inline constexpr std::chrono::minutes CLOCK_TOLERANCE{5};
inline constexpr std::chrono::seconds SELF_TEST_TIME_LIMIT{20};

enum class CheckState {
  ok,        // green
  failed,    // red: `fix` says what to do
  not_run,   // the check could not run or finish; `detail` says why (never counted as green)
  not_used,  // this setup does not use what the check looks at (auto-seal off, popups off)
};

// The line names, in order.
inline constexpr const char* CHECK_HELPER_PORT = "Helper port";
inline constexpr const char* CHECK_IPV6 = "IPv6 loopback";
inline constexpr const char* CHECK_NOTIFICATIONS = "Desktop notifications";
inline constexpr const char* CHECK_SECRETS = "Secret store";
inline constexpr const char* CHECK_SERVICE = "Seal service";
inline constexpr const char* CHECK_CLOCK = "Clock";
inline constexpr const char* CHECK_MAILBOX = "Mailbox login";
inline constexpr const char* CHECK_SMTP = "Upstream SMTP login";

struct CheckLine {
  std::string name;
  CheckState state = CheckState::not_run;
  std::string detail;
  std::string fix;  // set for failed and not_run lines
};

struct SelfTestResult {
  std::string at;  // UTC, "2026-03-01T09:05:07Z"
  std::vector<CheckLine> lines;
  // No line failed or left unrun.
  bool all_green() const;
  // The lines that are red (failed or not run).
  std::vector<CheckLine> red_lines() const;
};

struct SelfTestOptions {
  std::optional<std::filesystem::path> config_path;             // default: the usual settings file
  std::chrono::milliseconds time_limit = SELF_TEST_TIME_LIMIT;  // each check's
  // The program that runs the test is the one whose helper should hold the port (the window
  // with auto-seal on): a free port is then red, since mail cannot reach the helper.
  bool own_helper_running = false;
  // Default: the system clock. One given must outlive the checks (a check past its limit goes on
  // running on its own thread until its own time-outs end it).
  const util::Clock* clock = nullptr;
};

// Runs every check (at the same time, each within its time limit) with the settings loaded afresh
// and their secrets applied, and keeps the result in their state folder for the diagnostics
// report (a result that cannot be kept is logged, not a red line). Throws what load_config
// throws; every check's own failure is a line.
SelfTestResult run_self_test(const SelfTestOptions& options = {});
// The same on settings already loaded (secrets applied).
SelfTestResult run_self_test(const AgentConfig& config, const SelfTestOptions& options = {});

// The test popup the "Desktop notifications" line shows: the line is green only when the system's
// tool showed it (for notify-send: it exited 0 within its time limit).
inline constexpr const char* POPUP_PROBE_TITLE = "Orvane";
inline constexpr const char* POPUP_PROBE_BODY = "Popup warnings can be shown on this computer.";
// notify-send's arguments for the test popup: low urgency, gone after a few seconds, marked
// transient, with the app's name and icon; title and body as given.
std::vector<std::string> popup_probe_argv(const std::vector<std::string>& argv);
// The "Desktop notifications" line alone (it shows the test popup).
CheckLine popups_line(const AgentConfig& config);

// The "Mailbox login" and "Upstream SMTP login" lines alone, on settings given with their secrets
// in them, each within its own step limits: what a save tries before it writes anything.
CheckLine mailbox_login_line(const AgentConfig& config);
CheckLine smtp_login_line(const AgentConfig& config);

// "[ OK ] Name: detail" per line, a "       Fix: ..." line under each red one, and a last
// line saying whether everything is green.
std::string self_test_report(const SelfTestResult& result);

// Keeps the result as <state_dir>/self-test.json (owner-only); write failures pass through.
void save_self_test(const SelfTestResult& result, const std::filesystem::path& state_dir);
// The kept result; nothing when there is none or it cannot be read.
std::optional<SelfTestResult> load_self_test(const std::filesystem::path& state_dir);

// ---- Decisions, kept apart from the I/O so they test without peers ----

// The clock line from our time and the service's (nothing: the service did not say).
CheckLine clock_line(util::TimePoint ours, std::optional<util::TimePoint> service,
                     std::chrono::minutes tolerance = CLOCK_TOLERANCE);

// An HTTP Date header ("Tue, 15 Dec 2026 18:30:00 GMT") as a time; nothing when it does not parse.
std::optional<util::TimePoint> parse_http_date(const std::string& text);

}  // namespace orvane::agent

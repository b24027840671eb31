// The diagnostics report: one plain-text file in the state directory that describes the
// installation and quotes the tails of the local logs, every quoted line redacted. Nothing is
// uploaded; the user may open a pre-filled support mail and attach the file themselves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/util/clock.hpp"

namespace orvane::agent {

inline constexpr const char* SUPPORT_ADDRESS = "support@orvane.example";
inline constexpr const char* SUPPORT_SUBJECT = "Orvane desktop diagnostics";
inline constexpr const char* LATEST_ALERT_NAME = "LATEST-ALERT.txt";
// The macOS menu-bar shell's own log, under the user's home directory.
inline constexpr const char* MENUBAR_LOG_PATH = "Library/Logs/orvane-desktop.log";

// How many trailing lines of each log the report quotes.
inline constexpr std::size_t REPORT_EVENT_LOG_LINES = 120;
inline constexpr std::size_t REPORT_RELAY_LOG_LINES = 80;
inline constexpr std::size_t REPORT_MENUBAR_LOG_LINES = 40;
inline constexpr std::size_t REPORT_LATEST_ALERT_LINES = 20;

// The systems whose file manager and mail hand-off differ.
enum class DesktopSystem { macos, windows, other };
DesktopSystem current_system();

struct ReportOptions {
  std::optional<std::filesystem::path> config_path;  // default: the usual settings file
  const util::Clock* clock = nullptr;                // default: the system clock
  DesktopSystem system = current_system();           // decides the macOS-only section
  std::optional<std::filesystem::path> home;         // default: HOME
};

// The report text, settings loaded afresh. Throws what load_config throws.
std::string build_report(const ReportOptions& options = {});

// Writes the report, owner-only from its first byte, to `path` or to
// <state dir>/diagnostics-YYYYMMDDTHHMMSSZ.txt, creating the folder; logs "diagnostics-saved"
// and returns the path. Settings and write failures pass to the caller.
std::filesystem::path write_report(const std::optional<std::filesystem::path>& path = std::nullopt,
                                   const ReportOptions& options = {});

// Text split into lines at every line-break sequence ("\r\n", "\n", "\r", VT, FF, FS, GS, RS,
// NEL, LS, PS); a final break does not start another line.
std::vector<std::string> split_lines(std::string_view text);

// The last `count` lines of the file (read from its end only), each redacted; empty when it is
// missing, unreadable or empty. Bytes that are not UTF-8 come back as U+FFFD.
std::vector<std::string> log_tail(const std::filesystem::path& path, std::size_t count);

// mailto:<support>?subject=...&body=..., asking the user to attach the report themselves.
std::string support_mailto(const std::filesystem::path& report_path);

// The commands (no shell) that hand a URL to the mail handler and show a file in the file
// manager on each system.
std::vector<std::string> open_url_command(DesktopSystem system, const std::string& url);
std::vector<std::string> reveal_command(DesktopSystem system, const std::filesystem::path& path);

// Hands a web address to the system's browser where there is a desktop to show it (on Linux and
// the BSDs, a DISPLAY or WAYLAND_DISPLAY); false when there is none or the opener failed, and
// the caller tells the user to open it by hand.
bool open_web_address(const std::string& url) noexcept;

// Open the support mail / reveal the file; every failure is silent.
void open_support_mail(const std::filesystem::path& report_path) noexcept;
void reveal_path(const std::filesystem::path& path) noexcept;

}  // namespace orvane::agent

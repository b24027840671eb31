#include "agent/diag/diag_report.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "agent/diag/diag_report_platform.hpp"
#include "agent/diag/self_test.hpp"
#include "agent/hosted/updater.hpp"
#include "agent/oauth/provider.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls.hpp"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

// Openers normally return at once; a hung one must not hold the window for good.
constexpr std::chrono::seconds kOpenerTimeLimit{30};

std::string desktop_version() {
  const std::string version = util::trim_space(ORVANE_VERSION);
  return version.empty() ? "unknown" : version;
}

std::string runtime_description() {
  std::string compiler;
#if defined(__clang__)
  compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
  compiler = "GCC " __VERSION__;
#elif defined(_MSC_VER)
  compiler = "MSVC " + std::to_string(_MSC_FULL_VER);
#else
  compiler = "C++";
#endif
  return util::trim_space(compiler) + ", " + OpenSSL_version(OPENSSL_VERSION);
}

std::string ca_bundle_text() {
  try {
    const fs::path path = ca_bundle_path();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
      throw util::FileError("no CA file at " + path_to_text(path));
    return path_to_text(path);
  } catch (const std::exception& error) {
    return "unavailable: " + error_type_name(error);
  }
}

const char* yes_no(bool flag) { return flag ? "True" : "False"; }

void add_field(std::vector<std::string>& lines, const char* key, std::string_view value) {
  lines.push_back(std::string(key) + ": " + redact(value));
}

// A quoted log: head line, then its last lines, or "(empty)" / nothing when it has none.
void add_log_section(std::vector<std::string>& lines, const char* name, const fs::path& path,
                     std::size_t count, bool keep_when_empty) {
  std::vector<std::string> tail = log_tail(path, count);
  if (tail.empty() && !keep_when_empty) return;
  lines.emplace_back();
  lines.push_back(std::string("== ") + name + " ==");
  if (tail.empty()) {
    lines.emplace_back("(empty)");
  } else {
    lines.insert(lines.end(), tail.begin(), tail.end());
  }
}

// The sign-in, for support: provider, use, whether a refresh token is stored (never the token),
// Microsoft's tenant, and where the app registration comes from (never its id).
std::string sign_in_text(const AgentConfig& config) {
  const SignInSettings& sign_in = *config.sign_in;
  std::string text = sign_in.provider + " " + sign_in.use;
  try {
    const bool stored = !get_secret(OAUTH_REFRESH_SECRET, config.state_dir).value_or("").empty();
    text += stored ? " (signed in)" : " (not signed in)";
  } catch (const std::exception&) {
    text += " (secret store unreadable)";
  }
  if (sign_in.provider == "microsoft")
    text += ", tenant " + (sign_in.tenant.empty() ? std::string("organizations") : sign_in.tenant);
  try {
    const oauth::ProviderKind kind = oauth::parse_provider_kind(sign_in.provider);
    text += !sign_in.client_id.empty()                 ? ", registration from the settings"
            : !oauth::built_in_client_id(kind).empty() ? ", registration built in"
                                                       : ", no app registration";
  } catch (const std::exception&) {
  }
  return text;
}

// The last self-test as it was printed, so support sees what the user saw (it holds no secret;
// each line is redacted all the same, like every other quoted line).
void add_self_test_section(std::vector<std::string>& lines, const fs::path& state_dir) {
  lines.emplace_back();
  const std::optional<SelfTestResult> last = load_self_test(state_dir);
  if (!last) {
    lines.emplace_back("== Last self-test ==");
    lines.emplace_back("(none yet)");
    return;
  }
  lines.push_back("== Last self-test (" + last->at + ") ==");
  for (const std::string& line : split_lines(self_test_report(*last)))
    lines.push_back(redact(line));
}

std::string report_from(const AgentConfig& config, const ReportOptions& options,
                        util::TimePoint now) {
  std::vector<std::string> lines{"Orvane desktop diagnostics",
                                 "This file stays local until you choose to send it.",
                                 "Passwords, tokens, and mail bodies are omitted.", ""};
  add_field(lines, "generated_utc", util::format_utc_z(now));
  add_field(lines, "desktop_version", desktop_version());
  add_field(lines, "runtime", runtime_description());
  add_field(lines, "platform", platform_description());
  add_field(lines, "frozen", yes_no(running_packaged()));
  add_field(lines, "base_url", config.base_url);
  add_field(lines, "imap_host", config.imap ? config.imap->host : "");
  add_field(lines, "imap_user", config.imap ? util::trim_space(config.imap->user) : "");
  add_field(lines, "watch_configured", yes_no(config.sources_configured()));
  add_field(lines, "auto_seal", yes_no(config.outbound && config.outbound->enabled));
  add_field(lines, "smtp_host", config.outbound ? config.outbound->smtp_host : "");
  add_field(lines, "smtp_port", config.outbound ? std::to_string(config.outbound->smtp_port) : "");
  // Only for a mailbox that signs in, so the fields of every other report stay as they were.
  if (config.sign_in) add_field(lines, "sign_in", sign_in_text(config));
  add_field(lines, "ssl_cert_file_set", yes_no(!util::get_env_or_empty("SSL_CERT_FILE").empty()));
  add_field(lines, "ca_bundle", ca_bundle_text());
  add_field(lines, "debug", yes_no(debug_enabled()));
  add_self_test_section(lines, config.state_dir);

  add_log_section(lines, "desktop.log", log_path(config.state_dir), REPORT_EVENT_LOG_LINES, true);
  add_log_section(lines, "smtp-relay.log", config.state_dir / RELAY_NAME, REPORT_RELAY_LOG_LINES,
                  true);
  if (options.system == DesktopSystem::macos) {
    const std::optional<fs::path> home =
        options.home ? options.home : std::optional<fs::path>(util::get_env("HOME").value_or(""));
    if (home && !home->empty()) {
      add_log_section(lines, "orvane-desktop.log", *home / MENUBAR_LOG_PATH,
                      REPORT_MENUBAR_LOG_LINES, false);
    }
  }
  add_log_section(lines, LATEST_ALERT_NAME, config.state_dir / LATEST_ALERT_NAME,
                  REPORT_LATEST_ALERT_LINES, false);

  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

const util::Clock& clock_of(const ReportOptions& options) {
  return options.clock ? *options.clock : util::system_clock();
}

// Runs an opener and forgets it: the exit status says nothing useful, and a missing program
// only means this desktop has no such handler.
void run_opener(const std::vector<std::string>& argv) noexcept {
  try {
    util::ProcessOptions options;
    options.time_limit = kOpenerTimeLimit;
    util::run_process(argv, options);
  } catch (...) {
  }
}

}  // namespace

DesktopSystem current_system() {
#if defined(__APPLE__)
  return DesktopSystem::macos;
#elif defined(_WIN32)
  return DesktopSystem::windows;
#else
  return DesktopSystem::other;
#endif
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  auto finish = [&](std::size_t break_length) {
    lines.push_back(std::move(current));
    current.clear();
    i += break_length;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (c == '\r') {
      finish(next(1) == '\n' ? 2 : 1);
    } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      finish(1);
    } else if (c == 0xC2 && next(1) == 0x85) {
      finish(2);  // NEL
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      finish(3);  // LINE / PARAGRAPH SEPARATOR
    } else {
      current += static_cast<char>(c);
      ++i;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::vector<std::string> log_tail(const fs::path& path, std::size_t count) {
  // Only the end of the file is read: a log that grew large (or that a client flooded) costs the
  // report no more than this much, 4 KiB a line being far more than any entry takes.
  const std::size_t budget = std::max<std::size_t>(count, 1) * 4096;
  // A log is a state file: a link in its place is never read (only the file itself is).
  if (util::stamp_of(path).kind != util::FileStamp::Kind::regular) return {};
  std::optional<std::string> text;
  try {
    text = util::read_file_tail(path, budget);
  } catch (const std::exception&) {
    return {};  // unreadable counts as missing
  }
  if (!text) return {};
  std::error_code ec;
  if (fs::file_size(path, ec) > budget && !ec) {
    // Started inside a line: that fragment is not one of the last lines' whole text.
    const auto lf = text->find('\n');
    text->erase(0, lf == std::string::npos ? text->size() : lf + 1);
  }
  std::vector<std::string> lines = split_lines(*text);
  if (lines.size() > count)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  for (std::string& line : lines) line = redact(line);
  return lines;
}

std::string build_report(const ReportOptions& options) {
  const AgentConfig config = load_config(options.config_path);
  return report_from(config, options, clock_of(options).now());
}

fs::path write_report(const std::optional<fs::path>& path, const ReportOptions& options) {
  const AgentConfig config = load_config(options.config_path);
  const util::TimePoint now = clock_of(options).now();
  const fs::path target =
      path ? *path : config.state_dir / ("diagnostics-" + util::format_utc_compact(now) + ".txt");
  util::WriteOptions write_options;
  write_options.owner_only = true;  // the report names hosts and the mailbox user
  util::write_file_atomic(target, report_from(config, options, now), write_options);
  log_event("diagnostics-saved", {{"path", target}}, LogTarget{config.state_dir, options.clock});
  return target;
}

std::string support_mailto(const fs::path& report_path) {
  const std::string body =
      "A redacted diagnostics file is on this computer.\nPlease attach: " +
      path_to_text(report_path) +
      "\n\nDo not attach mail, passwords, tokens, or screenshots of secrets.\n";
  return std::string("mailto:") + SUPPORT_ADDRESS +
         "?subject=" + util::percent_encode(SUPPORT_SUBJECT, "/") +
         "&body=" + util::percent_encode(body, "/");
}

std::vector<std::string> open_url_command(DesktopSystem system, const std::string& url) {
  switch (system) {
    case DesktopSystem::macos:
      return {"open", url};
    case DesktopSystem::windows:
      return {"explorer", url};
    case DesktopSystem::other:
      break;
  }
  return {"xdg-open", url};
}

std::vector<std::string> reveal_command(DesktopSystem system, const fs::path& path) {
  // An absolute path can never be taken for an option by the opener.
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) full = path;
  switch (system) {
    case DesktopSystem::macos:
      return {"open", "-R", path_to_text(full)};
    case DesktopSystem::windows:
      return {"explorer", "/select,", path_to_text(full)};
    case DesktopSystem::other:
      break;
  }
  return {"xdg-open", path_to_text(full.parent_path())};
}

void open_support_mail(const fs::path& report_path) noexcept {
  try {
    run_opener(open_url_command(current_system(), support_mailto(report_path)));
  } catch (...) {
  }
}

bool open_web_address(const std::string& url) noexcept {
  try {
    const DesktopSystem system = current_system();
    if (system == DesktopSystem::other && util::get_env_or_empty("DISPLAY").empty() &&
        util::get_env_or_empty("WAYLAND_DISPLAY").empty())
      return false;
    util::ProcessOptions options;
    options.time_limit = kOpenerTimeLimit;
    return util::run_process(open_url_command(system, url), options).exit_code == 0;
  } catch (...) {
    return false;
  }
}

void reveal_path(const fs::path& path) noexcept {
  try {
    run_opener(reveal_command(current_system(), path));
  } catch (...) {
  }
}

}  // namespace orvane::agent

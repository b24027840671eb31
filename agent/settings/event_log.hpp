// The event log: one JSON line per operational event in desktop.log in the state directory.
// Every field value is redacted before it is written; the file never grows past MAX_LOG_BYTES.
// Logging is a side channel: it never throws into the code that reports an event.
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/util/clock.hpp"

namespace orvane::agent {

inline constexpr std::string_view LOG_NAME = "desktop.log";
inline constexpr std::size_t MAX_LOG_BYTES = 512000;
// The local submit helper's own relay log; written by the helper, read by the diagnostics report.
inline constexpr std::string_view RELAY_NAME = "smtp-relay.log";

template <typename T>
concept LogInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// A field value as the log writes it: absent (the field is left out of the line) or text.
// Numbers become decimal text and booleans "True"/"False", so callers can pass what they have:
//   log_event("check-ok", {{"checked", 3}, {"alerts", 0}});
class LogValue {
 public:
  LogValue() = default;
  LogValue(std::nullptr_t) {}
  LogValue(std::nullopt_t) {}
  LogValue(const char* text) : text_(text ? std::optional<std::string>(text) : std::nullopt) {}
  LogValue(std::string text) : text_(std::move(text)) {}
  LogValue(std::string_view text) : text_(std::string(text)) {}
  // Paths as UTF-8 on every system (string() would use the Windows code page).
  LogValue(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    text_ = std::string(utf8.begin(), utf8.end());
  }
  // A template, so pointers and other scalars do not slip in as booleans.
  template <std::same_as<bool> B>
  LogValue(B flag) : text_(flag ? "True" : "False") {}
  template <LogInteger I>
  LogValue(I number) : text_(std::to_string(number)) {}
  template <typename T>
  LogValue(const std::optional<T>& value) {
    if (value) text_ = LogValue(*value).text_;
  }

  bool present() const { return text_.has_value(); }
  // The unredacted text; only meaningful when present().
  const std::string& text() const { return *text_; }

 private:
  std::optional<std::string> text_;
};

struct LogField {
  std::string name;
  LogValue value;
};

using LogFields = std::vector<LogField>;

// Where and when an event is written; the defaults are the settings' state directory and the
// system clock. Tests and callers that already hold a state directory pass their own.
struct LogTarget {
  std::optional<std::filesystem::path> state_dir;
  const util::Clock* clock = nullptr;
};

// A state file set aside as damaged (util::set_aside_state) is told here, once, in the event
// log of its state folder. Every file that includes this header installs that at start-up, so a
// program that uses the log has it before its first read of a state file.
namespace event_log_detail {
bool install_state_notice();
[[maybe_unused]] inline const bool state_notice_installed = install_state_notice();
}  // namespace event_log_detail

// True when ORVANE_DEBUG, trimmed and in lower case, is "1", "on", "yes" or "true".
bool debug_enabled();

// Masks bearer tokens, key-value secrets, app passwords and the local part of e-mail addresses,
// and removes NUL characters. Bytes that are not valid UTF-8 come back as U+FFFD. Never throws.
std::string redact(std::string_view text);

// state_dir / "desktop.log"; without state_dir, the state directory of the current settings,
// or the default state directory when the settings cannot be loaded.
std::filesystem::path log_path(
    const std::optional<std::filesystem::path>& state_dir = std::nullopt);

// The log line for an event, without its line feed: ts, event, then the present fields in the
// order given, each redacted.
std::string format_log_line(std::string_view event, const LogFields& fields, util::TimePoint when);

// Cuts the file to its last MAX_LOG_BYTES / 2 bytes once it is larger than MAX_LOG_BYTES.
// Throws util::FileError when the file cannot be read or rewritten.
void trim_log(const std::filesystem::path& path);

// Appends the line and trims the file, under one lock shared by every writer of a bounded log
// (desktop.log, smtp-relay.log) in this process. Throws util::FileError.
void append_bounded_line(const std::filesystem::path& path, std::string_view line);

// Appends one line for the event and trims the file. Never throws.
void log_event(std::string_view event, const LogFields& fields = {}, const LogTarget& target = {});

// The short name of an exception's kind for the error_type field (OrvaneClientError,
// runtime_error), without namespaces.
std::string error_type_name(const std::exception& error);

}  // namespace orvane::agent

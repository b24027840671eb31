// Every warning the watch raises goes through notify(): it always leaves LATEST-ALERT.txt and a
// row in warning-history.json, then (unless popups are off) shows the warning with the
// system's own tool. Showing is best effort; only writing the files can fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr const char* HISTORY_NAME = "warning-history.json";
inline constexpr std::size_t HISTORY_LIMIT = 50;
// The highest history row id given so far (one number), so ids keep growing across a history
// that was set aside or removed.
inline constexpr const char* HISTORY_LAST_ID_NAME = "warning-history.last-id";
inline constexpr const char* LATEST_ALERT_NAME = "LATEST-ALERT.txt";
// How long osascript and notify-send may take before the popup counts as not shown.
inline constexpr std::chrono::seconds POPUP_TIME_LIMIT{10};
// The Windows balloon shows at most this many characters of the body.
inline constexpr std::size_t BALLOON_BODY_LIMIT = 200;

// Notification methods, the result of notify().
inline constexpr const char* METHOD_OSASCRIPT = "osascript";
inline constexpr const char* METHOD_NOTIFY_SEND = "notify-send";
inline constexpr const char* METHOD_WINDOWS_BALLOON = "windows-balloon";
inline constexpr const char* METHOD_FILE = "file";

struct WarningRow {
  std::string at;     // UTC, whole seconds, "+00:00"; empty when a hand-edited row had none
  std::string title;  // trimmed, never empty
  std::string body;   // trimmed, may be empty
  // The watch key of the message the warning is about ("" for other warnings): a pass that
  // was cut short and handles the message again finds the row and does not warn twice.
  std::string key;
  // A number that stays with the row while newer rows arrive, so "row 12" names the same
  // warning in orvane-agent --history, --false-alarm 12 and the History window. 0: none yet.
  long long id = 0;
  // The evidence of a warning about a message: the rule that raised it, a few short lines
  // saying why (excerpts of a few words at most, never the message text), and the sender's
  // bare address. Empty for other warnings and for rows written before rows carried them.
  std::string rule{};
  std::vector<std::string> reasons{};
  std::string sender{};
  // quiet: recorded without a popup because the user had marked this sender's payment
  // language as not fraud. not_fraud: the user marked this row so.
  bool quiet = false;
  bool not_fraud = false;
  // The message's subject, for the popup only: the history file keeps no more of the mail
  // than the evidence above, so it is neither written nor read back.
  std::string subject{};

  util::Json to_json() const;
  bool operator==(const WarningRow&) const = default;
};

// The history, newest first, at most HISTORY_LIMIT rows. Never throws: a missing, unreadable or
// damaged file reads as empty; rows that are not objects or have no title are skipped.
std::vector<WarningRow> load_warning_history(const std::filesystem::path& state_dir);

// Puts a row for this warning first, keeps HISTORY_LIMIT rows (past it the oldest quiet row
// goes first, then the oldest row) and rewrites the file whole.
// Returns the new history. Write errors (util::FileError) reach the caller. A history file that
// cannot be read is moved aside (kept beside it with a time stamp) and a row saying so goes in
// first, so no earlier warning is dropped without a word.
std::vector<WarningRow> append_warning_history(const std::filesystem::path& state_dir,
                                               std::string_view title, std::string_view body,
                                               const util::Clock& clock = util::system_clock(),
                                               std::string_view key = {});

// Puts `row` first (its time and id are set here: the next id after the highest one kept,
// with ids given to older rows that had none) and rewrites the file, owner-only. Otherwise as
// append_warning_history.
std::vector<WarningRow> append_warning_row(const std::filesystem::path& state_dir, WarningRow row,
                                           const util::Clock& clock = util::system_clock());

// Rewrites the history whole (owner-only), as given.
void save_warning_history(const std::filesystem::path& state_dir,
                          const std::vector<WarningRow>& rows);

// Whether the history holds a row for this message key.
bool warned_about(const std::filesystem::path& state_dir, std::string_view key);

// notify() for a warning about one received message: does nothing and returns nothing when
// the history already holds a row for `key` (the message was handled by a pass that stopped
// before it could record so), else notify() with the key kept in the row.
std::optional<std::string> notify_message(std::string_view key, std::string_view title,
                                          std::string_view body,
                                          const std::filesystem::path& state_dir,
                                          std::optional<bool> screen = std::nullopt,
                                          const util::Clock& clock = util::system_clock());

// The evidence-carrying form of notify_message: `row` holds the rule, reasons and sender (its
// key, title and body are set from the other arguments). A `row.quiet` row is only recorded:
// no popup and no LATEST-ALERT.txt; then the answer is "file".
std::optional<std::string> notify_message(std::string_view key, std::string_view title,
                                          std::string_view body, WarningRow row,
                                          const std::filesystem::path& state_dir,
                                          std::optional<bool> screen = std::nullopt,
                                          const util::Clock& clock = util::system_clock());

inline constexpr const char* HISTORY_DAMAGED_TITLE = "Orvane: warning history was damaged";

// Writes the files (when a state directory is given) and shows the popup unless popups are off:
// `screen` when given, else the settings' desktop_notifications (on when the settings cannot be
// loaded). Returns the notification method; "file" when no popup was shown.
std::string notify(std::string_view title, std::string_view body,
                   const std::optional<std::filesystem::path>& state_dir = std::nullopt,
                   std::optional<bool> screen = std::nullopt,
                   const util::Clock& clock = util::system_clock());

// ---- What a popup shows, and who shows it ----------------------------------------------------

// The name and icon every popup carries (the icon is the installed program's, by its id).
inline constexpr const char* POPUP_APP_NAME = "Orvane";
inline constexpr const char* POPUP_ICON = "orvane-desktop";
// A pass shows at most this many popups of their own; the next warning comes as one summary
// that sends the user to the History, and later ones of the pass pop up no more, so a burst of
// mail never buries the screen.
inline constexpr int POPUPS_PER_PASS = 3;
// Sender and subject are cut to this many characters in a popup.
inline constexpr std::size_t POPUP_FIELD_LIMIT = 120;
// The method of a popup handed to the desktop's notification service over its bus.
inline constexpr const char* METHOD_DESKTOP_BUS = "org.freedesktop.Notifications";

struct Popup {
  std::string title;
  std::string body;
  // The history row a click opens "Why?" for; 0 opens the History itself (a summary, a notice
  // that has no row).
  long long row_id = 0;
  // A summary: it stands for this warning and those after it in the pass.
  bool summary = false;
  bool operator==(const Popup&) const = default;
};

// The popup of one history row: its title; for a warning about a message the body first names
// the sender's address ("sender not clear" when the header named none without doubt) and the
// subject, each on one line and cut to POPUP_FIELD_LIMIT characters, then the row's body.
Popup popup_for(const WarningRow& row);

// The summary that stands for `first` (the first warning past POPUPS_PER_PASS) and the ones
// after it: it names the newest it knows and opens the History.
Popup summary_popup(const Popup& first);

// Shows one popup; returns the notification method, or "file" when it was not shown. Must not
// throw.
using PopupPresenter = std::function<std::string(const Popup&)>;

// The process's way of showing popups. The window installs one that answers clicks; without one
// (and in orvane-agent) the system's tool shows them. An empty presenter restores the tool.
void set_popup_presenter(PopupPresenter presenter);

// Shows `popup` with the installed presenter, or the system's tool. Never throws.
std::string present_popup(const Popup& popup);

// While one is alive on a thread, the popups notify() shows on that thread are counted: the first
// POPUPS_PER_PASS show as they are, the next one as the summary, later ones not at all (the
// summary told of them). The summary is shown at once, never held for the end of the pass: a
// pass killed halfway has told all it found. run_once keeps one for its pass. Batches on one
// thread nest; the outer one counts.
class PopupBatch {
 public:
  PopupBatch();
  ~PopupBatch();
  PopupBatch(const PopupBatch&) = delete;
  PopupBatch& operator=(const PopupBatch&) = delete;

  // Shows `popup`, its summary, or nothing. Returns the method of the popup shown, METHOD_FILE
  // when none was.
  std::string offer(const Popup& popup);
  // The batch of this thread, or nothing.
  static PopupBatch* current();

 private:
  PopupBatch* outer_;
  int offered_ = 0;
};

// ---- The popup tools, one per system. Built for any system so each is tested everywhere. ----

enum class PopupPlatform { mac_os, linux_os, windows_os, other_os };
PopupPlatform popup_platform();

struct PopupCommand {
  std::string method;             // what notify() reports when the tool runs
  std::vector<std::string> argv;  // program and arguments, passed without a shell
  bool wait = true;               // wait up to POPUP_TIME_LIMIT; false: start and leave running
};

// Looks a program up on the search path (util::find_program in real use).
using ProgramLookup = std::function<std::optional<std::string>(const std::string&)>;

// AppleScript string literal: double quotes around the text, backslash and double quote escaped.
std::string applescript_string(std::string_view text);
// PowerShell single-quoted literal; the typographic single quotes end such a literal too, so
// they are doubled like the ASCII one.
std::string powershell_literal(std::string_view text);
// The one-line balloon script, with the body cut to BALLOON_BODY_LIMIT characters.
std::string balloon_script(std::string_view title, std::string_view body);

// The command that shows the warning on `platform`; nothing when the system has no tool or the
// tool is not on the search path. notify-send names the app and its icon, and gets the body
// with &, < and > as entities (util::markup_escape): most notification services read a body as
// markup, and a subject must not become a link or a tag there.
std::optional<PopupCommand> popup_command(PopupPlatform platform, std::string_view title,
                                          std::string_view body, const ProgramLookup& find);

// Runs the platform's tool. Returns its method, or "file" when it is missing, cannot start or
// does not finish in time. Never throws.
std::string show_popup(PopupPlatform platform, std::string_view title, std::string_view body);

// Text with white space (ASCII and Unicode) removed at both ends.
std::string trim_text(std::string_view text);

}  // namespace orvane::agent

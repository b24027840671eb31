#include "agent/watch/notify.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/detached_work.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/markup.hpp"
#include "agent/util/process.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

// A stored value read as text: strings as they are, null as empty, anything else in its JSON form.
std::string as_text(const util::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

bool popups_enabled_in_settings() {
  try {
    return load_config().desktop_notifications;
  } catch (...) {
    // Settings we cannot read must not silence a warning.
    return true;
  }
}

}  // namespace

std::string trim_text(std::string_view text) { return util::trim_space(text); }

util::Json WarningRow::to_json() const {
  util::Json row = util::Json::object();
  row["at"] = at;
  row["title"] = title;
  row["body"] = body;
  if (!key.empty()) row["key"] = key;
  if (id > 0) row["id"] = id;
  if (!rule.empty()) row["rule"] = rule;
  if (!reasons.empty()) row["reasons"] = reasons;
  if (!sender.empty()) row["sender"] = sender;
  if (quiet) row["quiet"] = true;
  if (not_fraud) row["not_fraud"] = true;
  return row;
}

std::vector<WarningRow> load_warning_history(const fs::path& state_dir) {
  std::vector<WarningRow> rows;
  try {
    const auto text = util::read_state_if_exists(state_dir / HISTORY_NAME);
    if (!text) return rows;
    const util::Json data = util::parse_json(*text);
    if (!data.is_array()) return rows;
    for (const auto& item : data) {
      if (!item.is_object()) continue;
      WarningRow row;
      row.title = trim_text(as_text(item.contains("title") ? item["title"] : util::Json()));
      if (row.title.empty()) continue;
      row.at = as_text(item.contains("at") ? item["at"] : util::Json());
      row.body = trim_text(as_text(item.contains("body") ? item["body"] : util::Json()));
      row.key = as_text(item.contains("key") ? item["key"] : util::Json());
      if (const auto id = item.find("id"); id != item.end() && id->is_number_integer())
        row.id = std::max<long long>(0, id->get<long long>());
      row.rule = as_text(item.contains("rule") ? item["rule"] : util::Json());
      row.sender = as_text(item.contains("sender") ? item["sender"] : util::Json());
      if (const auto reasons = item.find("reasons"); reasons != item.end() && reasons->is_array()) {
        for (const auto& reason : *reasons)
          if (reason.is_string()) row.reasons.push_back(reason.get<std::string>());
      }
      const auto flag = [&](const char* name) {
        const auto it = item.find(name);
        return it != item.end() && it->is_boolean() && it->get<bool>();
      };
      row.quiet = flag("quiet");
      row.not_fraud = flag("not_fraud");
      rows.push_back(std::move(row));
      if (rows.size() == HISTORY_LIMIT) break;
    }
  } catch (...) {
    // A damaged history is never an error: it reads as empty and the next warning replaces it.
    rows.clear();
  }
  return rows;
}

namespace {

// Why the history file cannot be read as a history (a link, too large, not JSON, not a list);
// nothing when it reads as one, is missing, or cannot be read now (the write below reports
// that). `text` gets what a damaged regular file holds.
std::optional<std::string> history_damage(const fs::path& file, std::string& text) {
  util::StateText read = util::read_state(file);
  if (read.status == util::StateText::Status::damaged) return read.reason;
  if (read.status != util::StateText::Status::read) return std::nullopt;
  std::string why = "not a list";
  try {
    if (util::parse_json(read.bytes).is_array()) return std::nullopt;
  } catch (const util::JsonTextError& e) {
    why = std::string("not JSON: ") + e.what();
  }
  text = std::move(read.bytes);
  return why;
}

// The highest row id given so far, kept beside the history so that ids go on growing after the
// history was set aside or removed: a "--false-alarm 12" or a stored judgement never comes to
// name another warning. 0 when the file is missing or unreadable.
long long last_row_id(const fs::path& state_dir) {
  try {
    const auto text = util::read_state_if_exists(state_dir / HISTORY_LAST_ID_NAME);
    if (!text) return 0;
    const std::string number(util::trim_space(*text));
    if (number.empty() || number.size() > 18 ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    return std::stoll(number);
  } catch (...) {
    return 0;
  }
}

// The highest `"id": N` a damaged history still shows, read as text (it is no JSON any more).
long long highest_id_in(std::string_view text) {
  long long top = 0;
  constexpr std::string_view tag = "\"id\"";
  for (std::size_t at = text.find(tag); at != std::string_view::npos;
       at = text.find(tag, at + tag.size())) {
    std::size_t i = at + tag.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':')) ++i;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && digits < 18 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      value = value * 10 + (text[i] - '0');
    top = std::max(top, value);
  }
  return top;
}

}  // namespace

std::vector<WarningRow> append_warning_row(const fs::path& state_dir, WarningRow row,
                                           const util::Clock& clock) {
  const fs::path file = state_dir / HISTORY_NAME;
  const auto now = std::chrono::floor<std::chrono::seconds>(clock.now());
  std::vector<WarningRow> rows;
  long long top = last_row_id(state_dir);
  std::string damaged_text;
  if (const auto why = history_damage(file, damaged_text)) {
    top = std::max(top, highest_id_in(damaged_text));
    const fs::path aside = util::set_aside_state(file, *why);
    rows.push_back(WarningRow{util::format_utc_offset(now), HISTORY_DAMAGED_TITLE,
                              "The warning history could not be read. It was kept as " +
                                  aside.filename().string() +
                                  " beside the new one; earlier warnings are in that file.",
                              ""});
  } else {
    rows = load_warning_history(state_dir);
  }
  for (const auto& kept : rows) top = std::max(top, kept.id);
  // Older rows without an id get one, oldest first, so every row shown can be named.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (it->id == 0) it->id = ++top;
  row.at = util::format_utc_offset(now);
  row.title = trim_text(row.title);
  row.body = trim_text(row.body);
  row.id = top + 1;
  // The id is kept before the history names it: a write cut short between the two leaves a gap
  // in the numbers, never a number given twice.
  util::write_state(state_dir / HISTORY_LAST_ID_NAME, std::to_string(row.id) + "\n");
  rows.insert(rows.begin(), std::move(row));
  while (rows.size() > HISTORY_LIMIT) {
    // Quiet rows (unsealed sent mail, warnings the user judged not fraud) go before any alert,
    // oldest first: a busy phone or webmail sender must not push the evidence of a real
    // warning out of the list. The newest row always stays.
    auto oldest_quiet = std::find_if(rows.rbegin(), std::prev(rows.rend()),
                                     [](const WarningRow& kept) { return kept.quiet; });
    if (oldest_quiet == std::prev(rows.rend())) {
      rows.pop_back();
    } else {
      rows.erase(std::next(oldest_quiet).base());
    }
  }
  save_warning_history(state_dir, rows);
  return rows;
}

std::vector<WarningRow> append_warning_history(const fs::path& state_dir, std::string_view title,
                                               std::string_view body, const util::Clock& clock,
                                               std::string_view key) {
  WarningRow row;
  row.title = title;
  row.body = body;
  row.key = key;
  return append_warning_row(state_dir, std::move(row), clock);
}

void save_warning_history(const fs::path& state_dir, const std::vector<WarningRow>& rows) {
  util::Json data = util::Json::array();
  for (const auto& row : rows) data.push_back(row.to_json());
  // Owner-only: the rows quote a few words of received mail and name its senders.
  util::write_state(state_dir / HISTORY_NAME, util::dump_indented(data) + "\n");
}

bool warned_about(const fs::path& state_dir, std::string_view key) {
  if (key.empty()) return false;
  const auto rows = load_warning_history(state_dir);
  return std::any_of(rows.begin(), rows.end(),
                     [&](const WarningRow& row) { return row.key == key; });
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string powershell_literal(std::string_view text) {
  // PowerShell closes a single-quoted literal at ' and at U+2018, U+2019, U+201A, U+201B;
  // doubling each one keeps it as a character of the text.
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    // Only a well-formed quote is one: bytes that are not UTF-8 stay as they are (an overlong
    // form of ' doubled as a real ' would close the literal instead).
    const util::Utf8Char c = util::decode_utf8(text, i);
    const char32_t cp = c.valid() ? c.code_point : 0xFFFD;
    const bool quote = cp == U'\'' || (cp >= 0x2018 && cp <= 0x201B);
    out.append(text.substr(i, c.size()));
    if (quote) util::append_utf8(out, cp);
    i += c.size();
  }
  out += '\'';
  return out;
}

std::string balloon_script(std::string_view title, std::string_view body) {
  return "Add-Type -AssemblyName System.Windows.Forms; Add-Type -AssemblyName System.Drawing; "
         "$n = New-Object System.Windows.Forms.NotifyIcon; "
         "$n.Icon = [System.Drawing.SystemIcons]::Warning; $n.Visible = $true; "
         "$n.BalloonTipTitle = " +
         powershell_literal(title) + "; $n.BalloonTipText = " +
         powershell_literal(util::first_chars(body, BALLOON_BODY_LIMIT)) +
         "; $n.ShowBalloonTip(8000); Start-Sleep -Seconds 8; $n.Dispose();";
}

PopupPlatform popup_platform() {
#if defined(__APPLE__)
  return PopupPlatform::mac_os;
#elif defined(__linux__)
  return PopupPlatform::linux_os;
#elif defined(_WIN32)
  return PopupPlatform::windows_os;
#else
  return PopupPlatform::other_os;
#endif
}

std::optional<PopupCommand> popup_command(PopupPlatform platform, std::string_view title,
                                          std::string_view body, const ProgramLookup& find) {
  switch (platform) {
    case PopupPlatform::mac_os: {
      std::string script = "display notification " + applescript_string(body) + " with title " +
                           applescript_string(title);
      return PopupCommand{METHOD_OSASCRIPT, {"osascript", "-e", std::move(script)}, true};
    }
    case PopupPlatform::linux_os: {
      const auto program = find("notify-send");
      if (!program) return std::nullopt;
      return PopupCommand{
          METHOD_NOTIFY_SEND,
          {*program, "--urgency=critical", std::string("--app-name=") + POPUP_APP_NAME,
           std::string("--icon=") + POPUP_ICON, std::string(title), util::markup_escape(body)},
          true};
    }
    case PopupPlatform::windows_os: {
      auto program = find("powershell");
      if (!program) program = find("powershell.exe");
      if (!program) return std::nullopt;
      return PopupCommand{
          METHOD_WINDOWS_BALLOON,
          {*program, "-NoProfile", "-NonInteractive", "-Command", balloon_script(title, body)},
          false};
    }
    case PopupPlatform::other_os:
      break;
  }
  return std::nullopt;
}

std::string show_popup(PopupPlatform platform, std::string_view title, std::string_view body) {
  try {
    auto command = popup_command(platform, title, body, util::find_program);
    if (!command) return METHOD_FILE;
    util::ProcessOptions options;
    options.environment = util::child_environment();
    if (command->wait) {
      options.time_limit = POPUP_TIME_LIMIT;
      const util::ProcessResult result = util::run_process(command->argv, options);
      // The tool's exit status says nothing we act on; only a hang counts as not shown.
      return result.timed_out ? METHOD_FILE : command->method;
    }
    // The balloon script keeps its process alive for the 8 seconds the balloon shows; the
    // watch does not wait for it.
    std::thread([argv = std::move(command->argv), options = std::move(options)] {
      const util::DetachedWork running;
      try {
        util::run_process(argv, options);
      } catch (...) {
      }
    }).detach();
    return command->method;
  } catch (...) {
    return METHOD_FILE;
  }
}

// ---- what a popup shows, and who shows it ----------------------------------------------------

namespace {

// Code points a header could use to draw a line of its own in a popup (C0 and C1 controls, the
// Unicode line and paragraph separators) or to turn the text around (the bidirectional
// embeddings, overrides and isolates): in a popup field each counts as a space.
bool breaks_popup_line(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Header text on one line: those code points and runs of white space become one space, and the
// whole is cut to POPUP_FIELD_LIMIT characters with an ellipsis.
std::string popup_field(std::string_view text) {
  std::string line;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    const util::Utf8Char decoded = util::decode_utf8(text, i);
    const std::string_view piece = text.substr(i, decoded.size());
    i += decoded.size();
    const char32_t c = decoded.code_point;
    if (decoded.valid() && (breaks_popup_line(c) || util::is_space_code_point(c))) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line.append(piece);
  }
  const std::string cut = util::first_chars(line, POPUP_FIELD_LIMIT);
  return cut.size() == line.size() ? cut : trim_text(cut) + "\u2026";
}

std::mutex presenter_mutex;
PopupPresenter& installed_presenter() {
  static PopupPresenter presenter;
  return presenter;
}

thread_local PopupBatch* current_batch = nullptr;

}  // namespace

Popup popup_for(const WarningRow& row) {
  Popup popup{row.title, row.body, row.id, false};
  if (row.key.empty()) return popup;
  const std::string sender = popup_field(row.sender);
  const std::string subject = popup_field(row.subject);
  std::string head = "From: " + (sender.empty() ? std::string("sender not clear") : sender) +
                     "\nSubject: " + (subject.empty() ? std::string("(no subject)") : subject);
  popup.body = row.body.empty() ? head : head + "\n" + row.body;
  return popup;
}

Popup summary_popup(const Popup& first) {
  Popup summary;
  summary.title =
      "Orvane: more than " + std::to_string(POPUPS_PER_PASS) + " warnings in this check";
  summary.summary = true;
  summary.body =
      "Newest so far: " + popup_field(first.title) +
      ". Further warnings of this check do not pop up; open the History to read them all.";
  return summary;
}

void set_popup_presenter(PopupPresenter presenter) {
  const std::lock_guard lock(presenter_mutex);
  installed_presenter() = std::move(presenter);
}

std::string present_popup(const Popup& popup) {
  PopupPresenter presenter;
  {
    const std::lock_guard lock(presenter_mutex);
    presenter = installed_presenter();
  }
  try {
    if (presenter) return presenter(popup);
  } catch (...) {
    return METHOD_FILE;
  }
  return show_popup(popup_platform(), popup.title, popup.body);
}

PopupBatch::PopupBatch() : outer_(current_batch) {
  if (outer_ == nullptr) current_batch = this;
}

PopupBatch::~PopupBatch() {
  if (current_batch == this) current_batch = nullptr;
}

PopupBatch* PopupBatch::current() { return current_batch; }

std::string PopupBatch::offer(const Popup& popup) {
  if (outer_ != nullptr) return outer_->offer(popup);
  ++offered_;
  if (offered_ <= POPUPS_PER_PASS) return present_popup(popup);
  if (offered_ == POPUPS_PER_PASS + 1) return present_popup(summary_popup(popup));
  return METHOD_FILE;
}

namespace {

// Shows the popup of `row` now, or hands it to this thread's batch.
std::string show_row(const WarningRow& row) {
  const Popup popup = popup_for(row);
  if (PopupBatch* batch = PopupBatch::current()) return batch->offer(popup);
  return present_popup(popup);
}

std::string notify_with_row(WarningRow row, const std::optional<fs::path>& state_dir,
                            std::optional<bool> screen, const util::Clock& clock) {
  const bool quiet = row.quiet;
  const auto show = [&] { return screen.has_value() ? *screen : popups_enabled_in_settings(); };
  if (state_dir) {
    try {
      if (!quiet) {
        util::write_state(*state_dir / LATEST_ALERT_NAME, row.title + "\n\n" + row.body + "\n");
      }
      // The newest row comes back first, with its id: a click on its popup names it.
      WarningRow kept = row;
      std::vector<WarningRow> rows = append_warning_row(*state_dir, std::move(kept), clock);
      if (!rows.empty()) {
        rows.front().subject = row.subject;
        row = std::move(rows.front());
      }
    } catch (...) {
      // The files could not be written (a full disk): the warning still reaches the screen,
      // then the failure goes on to the caller.
      if (!quiet && show()) show_row(row);
      throw;
    }
  }
  if (quiet || !show()) return METHOD_FILE;
  return show_row(row);
}

WarningRow plain_row(std::string_view key, std::string_view title, std::string_view body) {
  WarningRow row;
  row.key = key;
  row.title = title;
  row.body = body;
  return row;
}

}  // namespace

std::string notify(std::string_view title, std::string_view body,
                   const std::optional<fs::path>& state_dir, std::optional<bool> screen,
                   const util::Clock& clock) {
  return notify_with_row(plain_row({}, title, body), state_dir, screen, clock);
}

std::optional<std::string> notify_message(std::string_view key, std::string_view title,
                                          std::string_view body, const fs::path& state_dir,
                                          std::optional<bool> screen, const util::Clock& clock) {
  return notify_message(key, title, body, WarningRow{}, state_dir, screen, clock);
}

std::optional<std::string> notify_message(std::string_view key, std::string_view title,
                                          std::string_view body, WarningRow row,
                                          const fs::path& state_dir, std::optional<bool> screen,
                                          const util::Clock& clock) {
  if (warned_about(state_dir, key)) return std::nullopt;
  row.key = key;
  row.title = title;
  row.body = body;
  return notify_with_row(std::move(row), state_dir, screen, clock);
}

}  // namespace orvane::agent

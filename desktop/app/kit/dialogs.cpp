#include "desktop/app/kit/dialogs.hpp"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/process.hpp"

namespace orvane::desktop {
namespace {

Dialogs* replacement_dialogs = nullptr;

QPointer<QWidget>& main_window_ref() {
  static QPointer<QWidget> window;
  return window;
}

// Runs one osascript command with its output captured; nothing when osascript could not be
// started at all, and the caller falls back to the toolkit's own box.
std::optional<agent::util::ProcessResult> run_osascript(const std::vector<std::string>& command) {
  agent::util::ProcessOptions options;
  options.capture_output = true;
  try {
    return agent::util::run_process(command, options);
  } catch (const agent::util::ProcessError&) {
    return std::nullopt;
  }
}

}  // namespace

Dialogs& dialogs() {
  return replacement_dialogs != nullptr ? *replacement_dialogs : system_dialogs();
}

void set_dialogs(Dialogs* replacement) { replacement_dialogs = replacement; }

void set_main_window(QWidget* window) { main_window_ref() = window; }

QWidget* main_window() { return main_window_ref().data(); }

void tell_user(const QString& message, bool error) { dialogs().tell(message, error); }

void tell_copyable(const QString& message, const QString& copy_text) {
  dialogs().tell_copyable(message, copy_text);
}

void Dialogs::tell_copyable(const QString& message, const QString&) { tell(message, false); }

QString ask_text(const QString& title, const QString& prompt, bool secret,
                 const QString& default_answer) {
  return dialogs().ask(title, prompt, secret, default_answer).value_or(QString());
}

bool ask_yes_no(const QString& title, const QString& message) {
  return dialogs().ask_yes_no(title, message);
}

std::optional<QString> ask_save_path(const SaveFileRequest& request) {
  return dialogs().save_file(request);
}

void open_in_browser(const QString& url) { dialogs().open_url(url); }

void open_with_default_app(const QString& path) { dialogs().open_file(path); }

bool Dialogs::ask_yes_no(const QString&, const QString&) { return false; }

std::optional<QString> Dialogs::save_file(const SaveFileRequest&) { return std::nullopt; }

void Dialogs::open_url(const QString&) {}

void Dialogs::open_file(const QString&) {}

QString with_default_extension(const QString& path, const QString& extension) {
  if (extension.isEmpty()) return path;
  const qsizetype slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const QString name = path.mid(slash + 1);
  // A dot that only starts the name (".zip") is no extension.
  if (name.lastIndexOf('.') > 0) return path;
  return path + (extension.startsWith('.') ? extension : "." + extension);
}

std::vector<std::string> osascript_yes_no_command(const QString& title, const QString& message) {
  // Closing the dialog (Escape) is an error in AppleScript: the error branch makes it a No.
  const QStringList lines{
      "try",
      "set orvaneReply to display dialog " + applescript_literal(message) + " with title " +
          applescript_literal(title) +
          " buttons {\"No\", \"Yes\"} default button \"Yes\" with icon note",
      "return button returned of orvaneReply",
      "on error",
      "return \"No\"",
      "end try",
  };
  return osascript_command(lines);
}

QString save_folder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QDir(documents).exists()) return documents;
  return QDir::homePath();
}

std::vector<std::string> osascript_save_command(const SaveFileRequest& request) {
  // The panel has no file-type filter; the default extension is added to the answer instead.
  QString options = " with prompt " + applescript_literal(request.title) +
                    " default location (POSIX file " + applescript_literal(save_folder()) + ")";
  if (!request.suggested_name.isEmpty())
    options += " default name " + applescript_literal(request.suggested_name);
  const QStringList lines{
      "try",      "return POSIX path of (choose file name" + options + ")",
      "on error", "return \"\"",
      "end try",
  };
  return osascript_command(lines);
}

void OsascriptDialogs::tell(const QString& message, bool error) {
  if (!run_osascript(osascript_tell_command(message, error))) DeskDialogs().tell(message, error);
}

std::vector<std::string> osascript_copyable_command(const QString& message,
                                                    const QString& copy_text) {
  // Copy puts the text on the clipboard in the script itself, so nothing is handed back through
  // a pipe; a dismissed dialog is not an error.
  const QStringList lines{
      "try",
      "set orvaneReply to display dialog " + applescript_literal(message) +
          " buttons {\"Copy\", \"OK\"} default button \"OK\" with icon note",
      "if button returned of orvaneReply is \"Copy\" then set the clipboard to " +
          applescript_literal(copy_text),
      "end try",
  };
  return osascript_command(lines);
}

void OsascriptDialogs::tell_copyable(const QString& message, const QString& copy_text) {
  if (!run_osascript(osascript_copyable_command(message, copy_text)))
    DeskDialogs().tell_copyable(message, copy_text);
}

std::optional<QString> OsascriptDialogs::ask(const QString&, const QString& prompt, bool secret,
                                             const QString& default_answer) {
  const auto result = run_osascript(osascript_ask_command(prompt, default_answer, secret));
  if (!result || result->exit_code != 0) return default_answer;
  return QString::fromUtf8(result->output).trimmed();
}

bool OsascriptDialogs::ask_yes_no(const QString& title, const QString& message) {
  const auto result = run_osascript(osascript_yes_no_command(title, message));
  if (!result) return DeskDialogs().ask_yes_no(title, message);
  return result->exit_code == 0 && QString::fromUtf8(result->output).trimmed() == "Yes";
}

std::optional<QString> OsascriptDialogs::save_file(const SaveFileRequest& request) {
  const auto result = run_osascript(osascript_save_command(request));
  if (!result) return DeskDialogs().save_file(request);
  const QString path = QString::fromUtf8(result->output).trimmed();
  if (result->exit_code != 0 || path.isEmpty()) return std::nullopt;
  return with_default_extension(path, request.default_extension);
}

namespace {

// `open` without a shell. Callers pass web addresses and absolute paths, neither of which can
// start with "-" and be taken for an option.
void run_open(const QString& target) {
  agent::util::ProcessOptions options;
  options.time_limit = std::chrono::seconds(10);
  try {
    agent::util::run_process({"open", target.toStdString()}, options);
  } catch (const agent::util::ProcessError&) {
    // No opener on this system: nothing else would open it either.
  }
}

}  // namespace

void OsascriptDialogs::open_url(const QString& url) { run_open(url); }

void OsascriptDialogs::open_file(const QString& path) { run_open(path); }

}  // namespace orvane::desktop

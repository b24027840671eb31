/*
 * Routes messages and prompts to whichever Dialogs object is current, and implements the macOS one
 * by running osascript. tell_user and ask_text fetch that object through dialogs() at each call,
 * so a replacement takes effect from the next one. The replacement and the main window are
 * process-wide state, kept here without a lock.
 */
#include "desktop/app/dialogs.hpp"

#include <QPointer>

#include "agent/util/process.hpp"

namespace orvane::desktop {
namespace {

// Must stay alive until set_dialogs installs another or nullptr, since dialogs() dereferences it.
Dialogs* replacement_dialogs = nullptr;

// The QPointer turns null when the window is destroyed, so main_window() then returns nullptr, not
// a dangling pointer.
QPointer<QWidget>& main_window_ref() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

Dialogs& dialogs() { return replacement_dialogs != nullptr ? *replacement_dialogs : system_dialogs(); }

void set_dialogs(Dialogs* replacement) { replacement_dialogs = replacement; }

void set_main_window(QWidget* window) { main_window_ref() = window; }

QWidget* main_window() { return main_window_ref().data(); }

void tell_user(const QString& message, bool error) { dialogs().tell(message, error); }

QString ask_text(const QString& title, const QString& prompt, bool secret, const QString& default_answer) {
  return dialogs().ask(title, prompt, secret, default_answer).value_or(QString());
}

void OsascriptDialogs::tell(const QString& message, bool error) {
  agent::util::ProcessOptions options;
  options.capture_output = true;
  try {
    agent::util::run_process(osascript_tell_command(message, error), options);
  } catch (const agent::util::ProcessError&) {
    // osascript could not be started at all: the toolkit's box still tells the user.
    DeskDialogs().tell(message, error);
  }
}

std::optional<QString> OsascriptDialogs::ask(const QString&, const QString& prompt, bool secret,
                                             const QString& default_answer) {
  agent::util::ProcessOptions options;
  options.capture_output = true;
  try {
    const agent::util::ProcessResult result =
        agent::util::run_process(osascript_ask_command(prompt, default_answer, secret), options);
    if (result.exit_code != 0) return default_answer;
    // osascript ends its output with a newline, which trimming removes along with spaces around
    // the answer.
    return QString::fromUtf8(result.output).trimmed();
  } catch (const agent::util::ProcessError&) {
    return default_answer;
  }
}

}  // namespace orvane::desktop

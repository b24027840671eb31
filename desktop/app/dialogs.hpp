// The message dialog and the one-line text prompt. Everything goes through one Dialogs object,
// so tests (and a future headless front end) can answer in place of the user.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the message and returns when it is dismissed.
  virtual void tell(const QString& message, bool error) = 0;
  // The answer; nothing when the user cancelled.
  virtual std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                                     const QString& default_answer) = 0;
};

// The dialogs in use: the ones set with set_dialogs, else this system's own.
Dialogs& dialogs();
// Installs replacement dialogs (not owned); nullptr restores the system's own.
void set_dialogs(Dialogs* replacement);
// This system's own: osascript on macOS, the toolkit's elsewhere (dialogs_<system>.cpp).
Dialogs& system_dialogs();

// The window the prompts belong to; without one, ask_text does not ask.
void set_main_window(QWidget* window);
QWidget* main_window();

void tell_user(const QString& message, bool error = true);
// The answer text; empty means no answer (also when cancelled).
QString ask_text(const QString& title, const QString& prompt, bool secret = false,
                 const QString& default_answer = {});

// Windows and Linux: the toolkit's message boxes and the in-window prompt.
class DeskDialogs : public Dialogs {
 public:
  void tell(const QString& message, bool error) override;
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString& default_answer) override;
};

// The in-window prompt (object name "_desk_ask"): Save or Return answer with the trimmed text;
// Cancel, Escape or closing the window answer nothing. Without a main window it does not ask
// and answers the trimmed default.
std::optional<QString> desk_ask(const QString& title, const QString& prompt, bool secret,
                                const QString& default_answer);

// macOS: the system's own dialogs through osascript, whose text entry paints reliably there.
class OsascriptDialogs : public Dialogs {
 public:
  void tell(const QString& message, bool error) override;
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString& default_answer) override;
};

// ---- AppleScript text --------------------------------------------------------------------------

// The text as an AppleScript string expression that yields exactly that text: printable ASCII
// in a quoted literal with \ and " escaped, line breaks and tabs as \n \r \t, and every other
// character as (character id N), joined with &, so the script stays plain ASCII.
QString applescript_literal(const QString& text);

// osascript command lines (program first) for the message and the prompt.
std::vector<std::string> osascript_tell_command(const QString& message, bool error);
std::vector<std::string> osascript_ask_command(const QString& prompt, const QString& default_answer,
                                               bool secret);

}  // namespace orvane::desktop

// The message dialog, the one-line text prompt, the yes/no box, the save-file dialog and the
// hand-offs to the browser and to a file's default application. Everything goes through one
// Dialogs object, so tests (and a future headless front end) can answer in place of the user.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

// What the save-file dialog offers: its title, the extension a bare name gets (".zip") and the
// one file type it lists ("Zip archive", "*.zip").
struct SaveFileRequest {
  QString title;
  QString default_extension;
  QString type_name;
  QString pattern;
  // The file name offered ("orvane-records-2026-08-15.zip"); the dialog opens in the user's
  // Documents folder (home when there is none), never in the program's working folder.
  QString suggested_name = {};
};

// Where a save dialog opens: the Documents folder when it exists, else the home folder.
QString save_folder();

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the message and returns when it is dismissed.
  virtual void tell(const QString& message, bool error) = 0;
  // The answer; nothing when the user cancelled.
  virtual std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                                     const QString& default_answer) = 0;
  // The rest have cautious defaults, so a replacement that only scripts tell/ask answers No,
  // cancels every save and opens nothing, instead of reaching for a real dialog or program.
  // A message with a value the user must keep (a recovery key, a link): shown with a Copy
  // button that puts `copy_text` on the clipboard. The default shows the message alone.
  virtual void tell_copyable(const QString& message, const QString& copy_text);
  // True for Yes.
  virtual bool ask_yes_no(const QString& title, const QString& message);
  // The chosen path (the default extension added when the name has none); nothing when cancelled.
  virtual std::optional<QString> save_file(const SaveFileRequest& request);
  // Hands a web address to the default browser.
  virtual void open_url(const QString& url);
  // Opens a file with the application the system associates with it.
  virtual void open_file(const QString& path);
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
void tell_copyable(const QString& message, const QString& copy_text);
// The answer text; empty means no answer (also when cancelled).
QString ask_text(const QString& title, const QString& prompt, bool secret = false,
                 const QString& default_answer = {});
bool ask_yes_no(const QString& title, const QString& message);
std::optional<QString> ask_save_path(const SaveFileRequest& request);
void open_in_browser(const QString& url);
void open_with_default_app(const QString& path);

// Windows and Linux: the toolkit's message boxes and the in-window prompt.
class DeskDialogs : public Dialogs {
 public:
  void tell(const QString& message, bool error) override;
  void tell_copyable(const QString& message, const QString& copy_text) override;
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString& default_answer) override;
  bool ask_yes_no(const QString& title, const QString& message) override;
  std::optional<QString> save_file(const SaveFileRequest& request) override;
  void open_url(const QString& url) override;
  void open_file(const QString& path) override;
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
  // The message with Copy and OK buttons; Copy puts `copy_text` on the clipboard.
  void tell_copyable(const QString& message, const QString& copy_text) override;
  std::optional<QString> ask(const QString& title, const QString& prompt, bool secret,
                             const QString& default_answer) override;
  bool ask_yes_no(const QString& title, const QString& message) override;
  std::optional<QString> save_file(const SaveFileRequest& request) override;
  // `open`, which hands a URL to its handler and a file to its application.
  void open_url(const QString& url) override;
  void open_file(const QString& path) override;
};

// ---- AppleScript text --------------------------------------------------------------------------

// The text as an AppleScript string expression that yields exactly that text: printable ASCII
// in a quoted literal with \ and " escaped, line breaks and tabs as \n \r \t, and every other
// character as (character id N), joined with &, so the script stays plain ASCII.
QString applescript_literal(const QString& text);

// osascript with each script line after its own "-e".
std::vector<std::string> osascript_command(const QStringList& lines);
// osascript command lines (program first) for the message and the prompt.
std::vector<std::string> osascript_tell_command(const QString& message, bool error);
std::vector<std::string> osascript_ask_command(const QString& prompt, const QString& default_answer,
                                               bool secret);
// The message with a Copy button that sets the clipboard to `copy_text` (the recovery key, the
// invitation link).
std::vector<std::string> osascript_copyable_command(const QString& message,
                                                    const QString& copy_text);
// The yes/no box: prints "Yes" or "No" (also for a dismissed dialog).
std::vector<std::string> osascript_yes_no_command(const QString& title, const QString& message);
// The save panel: prints the chosen POSIX path, or nothing when cancelled.
std::vector<std::string> osascript_save_command(const SaveFileRequest& request);
// A chosen name with the default extension added when it ends in none ("" leaves it alone).
QString with_default_extension(const QString& path, const QString& extension);

}  // namespace orvane::desktop

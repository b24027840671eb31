// The actions behind the window's secondary buttons and menu entries: the Feedback and History
// side windows (side_window_actions.cpp), the outgoing-mail actions and the checks (actions.cpp),
// the records vault offer and export and the diagnostics (records_actions.cpp). Each talks to the
// user through tell_user / ask_text and the other dialogs of dialogs.hpp. Whatever waits on the
// network or on a long write (update checks, first send, feedback, diagnostics, the export) runs
// as a background job of the window, keyed by its button's label: the window stays usable, the
// button shows it is busy, and a second click while it runs starts nothing.
//
// No action lets an exception out: a failure nobody planned for (settings that cannot be read, a
// state file that cannot be written) becomes an error box with its one-line text, and the window
// stays as it was. An exception escaping a Qt event handler would end the program.
#pragma once

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {
struct WarningRow;
}

namespace orvane::desktop {

class WindowHost;
struct ExportRun;  // records_actions.cpp

class DesktopActions {
 public:
  explicit DesktopActions(WindowHost& window);

  // ---- side windows ----
  void show_feedback();
  void show_history();
  // Refills an open History window in place (a pass added warnings); it is not raised.
  void refresh_history();
  // A click on a warning's popup: the History, with that row chosen and its "Why?" shown
  // (row 0: the History alone). A row the History no longer holds is said so there.
  void open_why(long long row_id);
  bool history_exists() const;
  void fill_history(QWidget* window);

  // ---- Check pane ----
  void open_alert();
  void check_for_update();
  void quiet_update_check();
  // The self-test from its button: the whole checklist in a box (an error box when a line is red).
  void self_test();
  // The self-test at start and after a save: nothing shown unless a line is red, then the one
  // notice under the Self-test button.
  void quiet_self_test();

  // ---- Settings pane ----
  void first_send();
  void unsigned_once();
  void connect_with();
  void export_vault();
  void must_seal_last();
  // After every successful mailbox save.
  void maybe_setup_vault();

  // ---- Mail app window ----
  void copy_smtp();
  // Copies the helper password the mail program logs in with (or says which password it is).
  void copy_helper_password();
  void save_diagnostics();
  void copy_diagnostics();
  void send_diagnostics();

 private:
  // The Feedback window's "Send": the note, trimmed, with the chosen kind.
  void send_note(QWidget* window);
  void open_history();
  void refill_history(QWidget* window);
  // Runs the self-test in the background under `key`; `done` gets the result on the GUI thread
  // after the notice under the button has been brought up to date.
  void run_self_test_job(const char* key,
                         std::function<void(const QString& report, bool red)> done);
  // The History window's row picker with its "Why?" and "Not fraud" buttons.
  void add_row_actions(QWidget* window, QVBoxLayout* layout,
                       const std::vector<agent::WarningRow>& rows);
  // Marks (or unmarks) row `id` as not fraud in the background; `status` says how it went.
  void judge_row(long long id, bool mark, QLabel* status);
  // The export's background part, with the recovery key when one was asked for.
  void start_export(const std::filesystem::path& state_dir, const std::shared_ptr<ExportRun>& run,
                    const std::optional<std::string>& key);

  WindowHost& window_;
};

// The labels of the buttons whose work runs in the background (also the job keys).
inline constexpr const char* CHECK_FOR_UPDATE = "Check for update";
inline constexpr const char* QUIET_UPDATE_CHECK = "quiet update check";  // no button
inline constexpr const char* SELF_TEST = "Self-test";
inline constexpr const char* QUIET_SELF_TEST = "quiet self-test";  // no button
inline constexpr const char* FIRST_SEND = "First consequential send";
inline constexpr const char* EXPORT_RECORDS = "Export company records";
inline constexpr const char* SAVE_DIAGNOSTICS = "Save diagnostics";
inline constexpr const char* COPY_DIAGNOSTICS = "Copy diagnostics";
inline constexpr const char* SEND_DIAGNOSTICS = "Email diagnostics to Orvane";
inline constexpr const char* SEND_FEEDBACK = "Send";
// The History window's judgement on a payment-language row, and taking it back.
inline constexpr const char* NOT_FRAUD = "Not fraud";
inline constexpr const char* UNDO_NOT_FRAUD = "Undo not fraud";

// The mark a "No" to the records vault offer leaves in the state folder, so a later save does not
// offer it again.
std::filesystem::path vault_declined_marker(const std::filesystem::path& state_dir);

// Runs an action; anything it throws is shown as an error box (its human_error line).
void run_guarded(const std::function<void()>& action);

// The feedback kinds in the order the window offers them: label, value.
struct FeedbackKind {
  const char* label;
  const char* value;
};
inline constexpr FeedbackKind FEEDBACK_KINDS[] = {
    {"Feedback", "feedback"}, {"Bug", "bug"}, {"Feature", "feature"}};

// One line for a warning-history row: its time (a trailing "Z" dropped, the "T" made a space),
// two spaces and its title; the title alone when the row has no time.
QString history_label(const agent::util::Json& row);

}  // namespace orvane::desktop
